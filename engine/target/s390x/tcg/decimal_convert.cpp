// The conversions between 64-bit binary integers and 16-byte packed decimal numbers.

#include "engine/target/s370x/arith/packed_decimal.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {

// Defined in decimal.cpp; it stores data-exception code 0 before interrupting and never returns,
// so callers need no path after it.
[[noreturn]] void decimal_data_exception(CpuState& env);

namespace {

namespace decimal = s370x::decimal;
using s370x::Uint128;

constexpr unsigned kPackedBytes = 16;
constexpr uint64_t kTenToThe16 = 10'000'000'000'000'000;
constexpr unsigned kDigitBits = 64;  // 16 digits

// 31 digits, the most a 16-byte field holds.
Uint128 to_binary(Uint128 digits) {
  // Each half holds at most 16 digits and fits 64 bits, but the product does not, so it is widened
  // first.
  return Uint128{decimal::to_binary(static_cast<uint64_t>(digits >> kDigitBits))} * kTenToThe16 +
         decimal::to_binary(static_cast<uint64_t>(digits));
}

Uint128 to_digits(uint64_t value) {
  // A magnitude of 2^63 splits into 922 and 3372036854775808, each within the 16 digits of one
  // half.
  return Uint128{decimal::to_digits(value / kTenToThe16)} << kDigitBits |
         decimal::to_digits(value % kTenToThe16);
}

// A number outside the 64-bit range leaves the register as it was.
void convert_to_binary(CpuState& env, const Instruction& in) {
  const uint64_t address = address2(env, in);
  const SourceField field = source_field(env, address, kPackedBytes);
  Uint128 packed = 0;
  for (uint32_t i = 0; i < kPackedBytes; ++i) packed = packed << 8 | field[i];
  if (!decimal::is_valid(packed)) decimal_data_exception(env);
  const auto [digits, minus] = decimal::unpack(packed);
  const Uint128 magnitude = to_binary(digits);
  // The negative range reaches one further: 9223372036854775808 converts with a minus sign but
  // interrupts with a plus sign.
  const Uint128 limit = (Uint128{1} << 63) - (minus ? 0 : 1);
  if (magnitude > limit) tcg_program_interrupt_exit(ProgramCode::kFixedPointDivide);
  const auto value = static_cast<uint64_t>(magnitude);
  // Unsigned negation wraps, so a magnitude of 2^63 gives 8000000000000000 without signed
  // overflow.
  env.gpr[in.r1] = minus ? 0 - value : value;
}

void convert_to_decimal(CpuState& env, const Instruction& in) {
  const auto value = static_cast<int64_t>(env.gpr[in.r1]);
  // Negated as unsigned, because the most negative value has no positive int64_t counterpart.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : value;
  const Uint128 packed = decimal::pack<Uint128>({to_digits(magnitude), value < 0});
  // The whole target is obtained before the first byte is stored, so an access exception leaves
  // storage unchanged.
  const TargetField field = target_field(env, address2(env, in), kPackedBytes);
  for (uint32_t i = 0; i < kPackedBytes; ++i) {
    // Leftmost byte first: i = 0 shifts by 120, and i = 15 by 0, which stores the sign.
    field[i] = static_cast<uint8_t>(packed >> (8 * (kPackedBytes - 1 - i)));
  }
}

constexpr InstructionRow kRows[] = {
    row<convert_to_binary, kNoStore>(0xE30E, "CVBG", Format::kRXY),
    row<convert_to_decimal>(0xE32E, "CVDG", Format::kRXY),
};

}  // namespace

Rows decimal_conversion_rows() { return kRows; }

}  // namespace tormel::engine::s390x
