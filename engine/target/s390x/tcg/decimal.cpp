// The decimal instructions, shared with the System/370 processor, and the conversions between
// binary and packed numbers on the right halves of registers.

#include <cstdlib>

#include "engine/target/s370x/tcg/decimal_instructions.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {

// A data exception with code 0, invalid decimal data. With the AFP-register control on, the FPC
// register shows the code too. The code goes into the assigned locations now: the program
// interruption that follows leaves them as they are.
[[noreturn]] void decimal_data_exception(CpuState& env) {
  constexpr uint64_t kCr0AfpRegisters = uint64_t{1} << (63 - 45);
  constexpr uint32_t kFpcDataExceptionCode = 0x0000FF00;
  lowcore::write(env, lowcore::kDataExceptionCode, 0);
  if (env.cregs[0] & kCr0AfpRegisters) env.fpc &= ~kFpcDataExceptionCode;
  tcg_program_interrupt_exit(ProgramCode::kData);
}

namespace {

namespace decimal = s370x::decimal;
using decimal_instructions::Operation;

template <Operation kOperation>
constexpr auto decimal_short = decimal_instructions::decimal_short<kOperation, CpuState, Instruction>;
template <Operation kOperation>
constexpr auto decimal_general =
    decimal_instructions::decimal_general<kOperation, CpuState, Instruction>;
template <bool kMark>
constexpr auto edit = decimal_instructions::edit<kMark, CpuState, Instruction>;
constexpr auto shift_and_round = decimal_instructions::shift_and_round<CpuState, Instruction>;
constexpr auto pack = decimal_instructions::pack<CpuState, Instruction>;
constexpr auto unpack = decimal_instructions::unpack<CpuState, Instruction>;
constexpr auto move_with_offset = decimal_instructions::move_with_offset<CpuState, Instruction>;

// A number that does not fit in 32 bits still leaves its rightmost 32 bits.
void convert_to_binary(CpuState& env, const Instruction& in) {
  const uint64_t packed = load<uint64_t>(env, address2(env, in));
  if (!decimal::is_valid(packed)) decimal_data_exception(env);
  const auto [digits, minus] = decimal::unpack(packed);
  const auto magnitude = static_cast<int64_t>(decimal::to_binary(digits));
  const int64_t value = minus ? -magnitude : magnitude;
  env.set_low(in.r1, static_cast<uint32_t>(value));
  if (value != static_cast<int32_t>(value)) {
    tcg_program_interrupt_exit(ProgramCode::kFixedPointDivide);
  }
}

void convert_to_decimal(CpuState& env, const Instruction& in) {
  const int64_t value = static_cast<int32_t>(env.low(in.r1));
  store<uint64_t>(env, address2(env, in),
                  decimal::pack<uint64_t>({decimal::to_digits(std::abs(value)), value < 0}));
}

constexpr InstructionRow kRows[] = {
    row<edit<false>>(0xDE00, "ED", Format::kSS),
    row<edit<true>>(0xDF00, "EDMK", Format::kSS),
    row<shift_and_round>(0xF000, "SRP", Format::kSS),
    row<move_with_offset>(0xF100, "MVO", Format::kSS),
    row<pack>(0xF200, "PACK", Format::kSS),
    row<unpack>(0xF300, "UNPK", Format::kSS),
    row<decimal_short<Operation::kZeroAndAdd>>(0xF800, "ZAP", Format::kSS),
    row<decimal_short<Operation::kCompare>, kNoStore>(0xF900, "CP", Format::kSS),
    row<decimal_short<Operation::kAdd>>(0xFA00, "AP", Format::kSS),
    row<decimal_short<Operation::kSubtract>>(0xFB00, "SP", Format::kSS),
    row<decimal_general<Operation::kMultiply>>(0xFC00, "MP", Format::kSS),
    row<decimal_general<Operation::kDivide>>(0xFD00, "DP", Format::kSS),
    row<convert_to_decimal>(0x4E00, "CVD", Format::kRX),
    row<convert_to_decimal>(0xE326, "CVDY", Format::kRXY),
    row<convert_to_binary, kNoStore>(0x4F00, "CVB", Format::kRX),
    row<convert_to_binary, kNoStore>(0xE306, "CVBY", Format::kRXY),
};

}  // namespace

Rows decimal_rows() { return kRows; }

}  // namespace tormel::engine::s390x
