// Conversions between binary, zoned and packed numbers.

#include "engine/target/s370x/tcg/conversion.h"

#include <cstdlib>

#include "engine/target/s370x/arith/packed_decimal.h"
#include "engine/target/s370x/tcg/decimal_instructions.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/operands.h"
#include "engine/target/s370x/tcg/s370_decimal.h"

namespace tormel::engine::s370x {
namespace {

constexpr InstructionRow kRows[] = {
    row<convert_to_decimal>(0x4E00, "CVD", Format::kRX),
    row<convert_to_binary, kNoStore>(0x4F00, "CVB", Format::kRX),
};

}  // namespace

void convert_to_binary(CpuState& env, const Instruction& in) {
  const uint64_t packed = load<uint64_t>(env, address2(env, in));
  // Checked before unpacking, so a bad digit or sign leaves R1 unchanged.
  if (!decimal::is_valid(packed)) s370_data_exception();
  const auto [digits, minus] = decimal::unpack(packed);
  const int64_t magnitude = decimal::to_binary(digits);
  const int64_t value = minus ? -magnitude : magnitude;
  // A number that does not fit still leaves its low 32 bits.
  env.gpr[in.r1] = value;
  // Follows the store into R1, since the exit does not return. For +2147483648 the low word
  // 80000000 extends to -2147483648, which differs and interrupts; -2147483648 itself fits.
  if (value != sign_extend(value)) tcg_program_interrupt_exit(ProgramCode::kFixedPointDivide);
}

void convert_to_decimal(CpuState& env, const Instruction& in) {
  // Widened to 64 bits before std::abs, because the magnitude of 80000000, 2147483648, does not
  // fit in a signed 32-bit word.
  const int64_t value = sign_extend(env.gpr[in.r1]);
  store<uint64_t>(env, address2(env, in),
                  decimal::pack<uint64_t>({decimal::to_digits(std::abs(value)), value < 0}));
}

Rows conversion_rows() { return kRows; }

}  // namespace tormel::engine::s370x
