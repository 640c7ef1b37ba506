// Interlocked access. There is one processor, so every update is interlocked as it stands.

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/fixed_point.h"
#include "engine/target/s370x/tcg/logical.h"

namespace tormel::engine::s370x::extension {
namespace {

constexpr uint32_t kWord = 4;

// Alignment is checked before storage is touched. An aligned word cannot cross a page boundary, so
// one host pointer reaches all four bytes, and the caller reads and writes through it in
// big-endian order.
uint8_t* word_for_update(CpuState& env, uint32_t address) {
  return target_field(env, require_aligned(address, kWord), kWord).contiguous();
}

// Each sets the condition code and returns the new word.
uint32_t signed_sum(CpuState& env, uint32_t a, uint32_t b) {
  // The condition code comes from the sign-extended operands while the returned word wraps:
  // 7FFFFFFF + 1 returns 80000000 with condition code 3.
  env.cc.set_arithmetic(sign_extend(a) + sign_extend(b));
  return a + b;
}

uint32_t logical_sum(CpuState& env, uint32_t a, uint32_t b) {
  return add_logical_carry<uint32_t>(env, a, b, false);
}

template <typename Operation>
uint32_t combination(CpuState& env, uint32_t a, uint32_t b) {
  env.cc.set_bitwise(Operation()(a, b));
  return Operation()(a, b);
}

// kUpdate is one of the functions above. With 5 in storage and 3 in R3, LAA stores 8 and leaves 5
// in R1. R1 is written last because it may be the same register as R3, whose old value the update
// needs.
template <auto kUpdate>
void load_and_update(CpuState& env, const Instruction& in) {
  uint8_t* word = word_for_update(env, address2(env, in));
  const uint32_t original = load_be<uint32_t>(word);
  store_be(word, kUpdate(env, original, env.gpr[in.r3]));
  env.gpr[in.r1] = original;
}

void load_pair_disjoint(CpuState& env, const Instruction& in) {
  const uint32_t first_address = require_aligned(address1(env, in), kWord);
  const uint32_t second_address = require_aligned(address2(env, in), kWord);
  const uint64_t first = load<uint32_t>(env, first_address);
  // The pair is written after both loads, so an interruption on the second leaves the registers as
  // they were.
  env.set_pair(in.r3, first << 32 | load<uint32_t>(env, second_address));
  env.cc.set(0);
}

// Only function 0, the 32-bit comparison, exists: the others need 64-bit registers.
void compare_and_swap_and_store(CpuState& env, const Instruction& in) {
  constexpr uint32_t kStoreValueOffset = 16;  // in the parameter list; also the list's alignment
  constexpr uint8_t kLargestStoreCharacteristic = 3;
  const uint8_t function = env.gpr[0];
  const uint8_t store_characteristic = env.gpr[0] >> 8;
  if (function != 0 || store_characteristic > kLargestStoreCharacteristic) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  const uint32_t length = 1 << store_characteristic;
  // Checked before the comparison, so a misaligned second operand interrupts even when nothing
  // would be stored.
  const uint32_t second_address = require_aligned(address2(env, in), length);
  uint8_t* first = word_for_update(env, address1(env, in));
  const uint32_t current = load_be<uint32_t>(first);
  if (current != env.gpr[in.r3]) {
    env.gpr[in.r3] = current;
    return env.cc.set(1);
  }
  // The negated constant is FFFFFFF0, which rounds the list address down to 16 bytes.
  const uint32_t list = env.wrap(env.gpr[1]) & -kStoreValueOffset;
  const uint32_t replacement = load<uint32_t>(env, list);
  uint64_t value = load<uint64_t>(env, env.wrap(list + kStoreValueOffset));
  // Everything that can interrupt comes before the first store, so the two stores happen together
  // or not at all.
  const TargetField second = target_field(env, second_address, length);
  store_be(first, replacement);
  // The value is left-aligned in its eight bytes: for length 2, 1122334455667788 stores 11, then
  // 22.
  for (uint32_t i = 0; i < length; ++i, value <<= 8) second[i] = value >> 56;
  env.cc.set(0);
}

constexpr InstructionRow kRows[] = {
    row<compare_and_swap_and_store>(0xC802, "CSST", Format::kSSF),
    row<load_pair_disjoint, kEvenR3 | kNoStore>(0xC804, "LPD", Format::kSSF),
    row<load_and_update<combination<And>>>(0xEBF4, "LAN", Format::kRSY),
    row<load_and_update<combination<Or>>>(0xEBF6, "LAO", Format::kRSY),
    row<load_and_update<combination<ExclusiveOr>>>(0xEBF7, "LAX", Format::kRSY),
    row<load_and_update<signed_sum>, kFixedOverflow>(0xEBF8, "LAA", Format::kRSY),
    row<load_and_update<logical_sum>>(0xEBFA, "LAAL", Format::kRSY),
};

}  // namespace

Rows interlocked_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
