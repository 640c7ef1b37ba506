// The long-operand string instructions on two-byte characters, COMPARE UNTIL SUBSTRING EQUAL and
// MOVE INVERSE. Operands in even-odd register pairs follow the progress in their registers, so that
// the instruction resumes where an access exception or its own limit stopped it.

#include <algorithm>
#include <array>

#include "engine/target/s370x/tcg/character_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/load_store.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

// A CPU-determined amount: the instructions stop with condition code 3 after this many bytes,
// which lets interruptions in; programs branch back to continue.
constexpr uint64_t kBytesPerExecution = 16 * 1024;
constexpr unsigned kIncomplete = 3;

// An address in the even register and a length in the odd one: all 64 bits of it in the 64-bit
// mode, else its right half.
class PairOperand : public character_instructions::LongOperand<CpuState> {
 public:
  PairOperand(CpuState& env, unsigned even)
      : LongOperand(env, even, character_instructions::extended_length_mask(env)) {}
};

// MOVE LONG UNICODE and COMPARE LOGICAL LONG UNICODE, on whole two-byte characters.
constexpr uint64_t kCharactersPerExecution = kBytesPerExecution / 2;
constexpr auto move_long_unicode =
    character_instructions::move_long_extended<uint16_t, kCharactersPerExecution, CpuState,
                                               Instruction>;
constexpr auto compare_long_unicode =
    character_instructions::compare_long_extended<uint16_t, kCharactersPerExecution, CpuState,
                                                  Instruction>;

// COMPARE UNTIL SUBSTRING EQUAL looks, byte by byte with the shorter operand padded, for a run of
// equal bytes as long as the rightmost byte of general register 0; general register 1's rightmost
// byte pads. It leaves both operands at the start of the run that it found (cc 0), or of the equal
// bytes it ended on (cc 1), or at their ends after unequal ones (cc 2). Stopping early (cc 3)
// leaves them at the start of the current run too, which comparing again rebuilds.
void compare_until_substring_equal(CpuState& env, const Instruction& in) {
  const auto substring_length = static_cast<uint8_t>(env.gpr[0]);
  const auto padding = static_cast<uint8_t>(env.gpr[1]);
  PairOperand first(env, in.r1);
  PairOperand second(env, in.r2);
  first.advance(0);
  second.advance(0);
  if (substring_length == 0) return env.cc.set(0);
  const auto byte_at = [&](const PairOperand& operand, uint64_t offset) {
    return offset < operand.length() ? load<uint8_t>(env, operand.address_at(offset)) : padding;
  };
  const auto stop_at = [&](uint64_t offset, unsigned cc) {
    first.advance(offset);
    second.advance(offset);
    env.cc.set(cc);
  };
  const uint64_t longer = std::max(first.length(), second.length());
  uint64_t equal = 0;  // the bytes of the current run
  for (uint64_t offset = 0; offset < longer; ++offset) {
    // A run is shorter than 256 bytes, so stopping here always moves the operands on.
    if (offset >= kBytesPerExecution) return stop_at(offset - equal, kIncomplete);
    if (byte_at(first, offset) != byte_at(second, offset)) {
      equal = 0;
    } else if (++equal == substring_length) {
      return stop_at(offset + 1 - equal, 0);
    }
  }
  stop_at(longer - equal, equal != 0 ? 1 : 2);
}

// MOVE INVERSE: the second operand's address is that of its rightmost byte, which becomes the
// first operand's leftmost. The second operand is fetched whole before anything is stored.
void move_inverse(CpuState& env, const Instruction& in) {
  const uint32_t length = in.l + 1;
  const SourceField source = source_field(env, env.wrap(address2(env, in) - in.l), length);
  std::array<uint8_t, 256> bytes;
  for (uint32_t i = 0; i < length; ++i) bytes[i] = source[i];
  const TargetField target = target_field(env, address1(env, in), length);
  for (uint32_t i = 0; i < length; ++i) target[i] = bytes[length - 1 - i];
}

constexpr InstructionRow kRows[] = {
    row<move_long_unicode, kEvenR1 | kEvenR3>(0xEB8E, "MVCLU", Format::kRSY),
    row<compare_long_unicode, kEvenR1 | kEvenR3 | kNoStore>(0xEB8F, "CLCLU", Format::kRSY),
    row<compare_until_substring_equal, kEvenR1 | kEvenR2 | kNoStore>(0xB257, "CUSE", Format::kRRE),
    row<move_inverse>(0xE800, "MVCIN", Format::kSS),
};

}  // namespace

Rows long_string_rows() { return kRows; }

}  // namespace tormel::engine::s390x
