/*
 * Implements the word forms of AND, OR and exclusive OR, and the instructions that test and update
 * storage in one step. The bitwise handlers come from shared templates; the others obtain their
 * target before they set the condition code, so a refused access changes nothing. The table at the
 * end ties each handler to its opcode and format.
 */
#include "engine/target/s370x/tcg/logical.h"

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/shift_instructions.h"

namespace tormel::engine::s370x {
namespace {

void test_and_set(CpuState& env, const Instruction& in) {
  uint8_t& byte = target_field(env, address2(env, in), 1)[0];
  // The old leftmost bit must be read before the byte is overwritten: 7F gives cc=0 and 80 gives
  // cc=1, and both become FF.
  env.cc.set(byte >> 7);
  byte = 0xFF;
}

// There is one processor, so the update needs no interlock. Store access is required even when the
// comparison fails. Returns what the first operand is afterwards.
template <typename T>
T compare_and_swap(CpuState& env, const Instruction& in, T expected, T replacement) {
  // An operand aligned on its own size cannot cross a page, which is what lets contiguous() give a
  // single host pointer.
  const uint32_t address = require_aligned(address2(env, in), sizeof(T));
  uint8_t* operand = target_field(env, address, sizeof(T)).contiguous();
  const T current = load_be<T>(operand);
  if (current == expected) store_be(operand, replacement);
  env.cc.set(current != expected);
  // Callers may assign this to R1 unconditionally: on a match it equals what R1 held, otherwise it
  // is the storage value.
  return current;
}

void compare_and_swap_word(CpuState& env, const Instruction& in) {
  env.gpr[in.r1] = compare_and_swap(env, in, env.gpr[in.r1], env.gpr[in.r3]);
}

void compare_double_and_swap(CpuState& env, const Instruction& in) {
  env.set_pair(in.r1, compare_and_swap(env, in, env.pair(in.r1), env.pair(in.r3)));
}

constexpr InstructionRow kRows[] = {
    row<bitwise<And, register2<>>>(0x1400, "NR", Format::kRR),
    row<bitwise<Or, register2<>>>(0x1600, "OR", Format::kRR),
    row<bitwise<ExclusiveOr, register2<>>>(0x1700, "XR", Format::kRR),
    row<bitwise<And, storage2<>>, kNoStore>(0x5400, "N", Format::kRX),
    row<bitwise<Or, storage2<>>, kNoStore>(0x5600, "O", Format::kRX),
    row<bitwise<ExclusiveOr, storage2<>>, kNoStore>(0x5700, "X", Format::kRX),
    row<test_and_set>(0x9300, "TS", Format::kS),
    row<compare_and_swap_word>(0xBA00, "CS", Format::kRS),
    row<compare_double_and_swap, kEvenR1 | kEvenR3>(0xBB00, "CDS", Format::kRS),
};

}  // namespace

Rows logical_rows() { return kRows; }

}  // namespace tormel::engine::s370x
