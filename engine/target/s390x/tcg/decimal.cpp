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

constexpr std::array kConversionRows{
    row<convert_to_decimal>(0x4E00, "CVD", Format::kRX),
    row<convert_to_decimal>(0xE326, "CVDY", Format::kRXY),
    row<convert_to_binary, kNoStore>(0x4F00, "CVB", Format::kRX),
    row<convert_to_binary, kNoStore>(0xE306, "CVBY", Format::kRXY),
};

}  // namespace

Rows decimal_rows() {
  static constexpr auto kDecimalRows =
      s370x::executor::join(decimal_instructions::rows<S390Architecture>(), kConversionRows);
  return kDecimalRows;
}

}  // namespace tormel::engine::s390x
