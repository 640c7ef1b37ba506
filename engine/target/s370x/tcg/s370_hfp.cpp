// The hexadecimal floating-point instructions. Exponent overflow, exponent underflow and
// significance interrupt after the result and the condition code are in place.

#include "engine/target/s370x/arith/hex_float.h"
#include "engine/target/s370x/tcg/float_registers.h"
#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

using hfp::kExtended;
using hfp::kLong;
using hfp::kShort;
using enum hfp::Normalization;

// Digits count the fraction alone. The sign and characteristic add 8 bits, and the extended format
// has them in both halves.
template <int kDigits>
constexpr int kWidth = kDigits == kShort  ? 32
                       : kDigits == kLong ? 64
                                          : 128;

// The registers are 0, 2, 4 and 6, and the pairs 0 and 4.
template <int kDigits>
void check_register(unsigned r) {
  // Bits outside the mask make a register invalid: for a pair, 2 & ~4 is nonzero and is refused,
  // while 4 & ~4 is zero.
  constexpr unsigned kValidBits = kDigits == kExtended ? 4 : 6;
  if (r & ~kValidBits) tcg_program_interrupt_exit(ProgramCode::kSpecification);
}

// Does not check R1, so handlers call second_operand first, which does.
template <int kDigits>
hfp::Number<kDigits> first_operand(const CpuState& env, const Instruction& in) {
  return hfp::unpack<kDigits>(read_fpr<kWidth<kDigits>>(env, in.r1));
}

// Checks both register fields, R1 as the place of a result of kResultDigits, and then fetches.
template <int kDigits, Place kPlace, int kResultDigits = kDigits>
[[gnu::always_inline]] inline hfp::Number<kDigits> second_operand(CpuState& env,
                                                                  const Instruction& in) {
  // A widening multiply needs a pair in R1 but takes any of the four registers as its source, so
  // the two fields are checked by different formats. Both checks precede the fetch, which lets a
  // specification exception win over an addressing exception.
  check_register<kResultDigits>(in.r1);
  // With a storage operand there is no second register to check.
  if (kPlace == kRegister) check_register<kDigits>(in.r2);
  return hfp::unpack<kDigits>(float2<kWidth<kDigits>, kPlace>(env, in));
}

// The arithmetic needs these two bits up front, because they change the result as well as the
// interruption: an unmasked-off underflow keeps its wrapped characteristic, while a disabled one
// gives a true zero.
hfp::Masks masks(const CpuState& env) {
  return {env.psw.has(kPswExponentUnderflow), env.psw.has(kPswSignificance)};
}

// Writes the register before interrupting, so the program's handler finds the result there. A
// handler that sets the condition code must do so before calling this, as control may not come
// back. The cases have no break and rely on tcg_program_interrupt_exit not returning.
template <int kDigits>
void deliver(CpuState& env, const Instruction& in, const hfp::Outcome<kDigits>& outcome) {
  write_fpr<kWidth<kDigits>>(env, in.r1, hfp::pack(outcome.number));
  switch (outcome.condition) {
    case hfp::Condition::kNone:
      return;
    case hfp::Condition::kExponentOverflow:
      tcg_program_interrupt_exit(ProgramCode::kExponentOverflow);
    case hfp::Condition::kExponentUnderflow:
      tcg_program_interrupt_exit(ProgramCode::kExponentUnderflow);
    case hfp::Condition::kSignificance:
      tcg_program_interrupt_exit(ProgramCode::kSignificance);
  }
}

// Changes only the sign and does not normalize. The code is taken after the sign rule, and a zero
// fraction gives code 0 even with a minus sign: complementing 42000000 yields C2000000 and code 0.
template <int kDigits, SignRule kRule>
void load_signed(CpuState& env, const Instruction& in) {
  auto number = second_operand<kDigits, kRegister>(env, in);
  number.minus = kRule(number.minus);
  env.cc.set(number.condition_code());
  deliver<kDigits>(env, in, {number});
}

// Also serves subtraction, by turning the second operand's sign before the sum. Since the second
// operand is a copy, the register or storage it came from is not affected.
template <int kDigits, Place kPlace, hfp::Normalization kNormalization = kNormalized,
          SignRule kSecondSign = unchanged>
void add(CpuState& env, const Instruction& in) {
  auto second = second_operand<kDigits, kPlace>(env, in);
  second.minus = kSecondSign(second.minus);
  const auto sum = hfp::add(first_operand<kDigits>(env, in), second, kNormalization, masks(env));
  // Set before deliver, which may leave through an interruption; a significance exception, for
  // one, must still show code 0.
  env.cc.set(sum.number.condition_code());
  deliver(env, in, sum);
}

template <int kDigits, Place kPlace, hfp::Normalization kNormalization = kNormalized>
constexpr Handler subtract = add<kDigits, kPlace, kNormalization, complemented>;

// Writes no register and takes no masks, so nothing can interrupt once the operand has been
// fetched.
template <int kDigits, Place kPlace>
void compare(CpuState& env, const Instruction& in) {
  const auto second = second_operand<kDigits, kPlace>(env, in);
  env.cc.set(hfp::compare(first_operand<kDigits>(env, in), second));
}

// The operands have kDigits and the product kResultDigits: a short multiply delivers a long
// result, and a long one may fill a register pair. The condition code is not touched.
template <int kResultDigits, int kDigits, Place kPlace>
void multiply(CpuState& env, const Instruction& in) {
  const auto second = second_operand<kDigits, kPlace, kResultDigits>(env, in);
  deliver(env, in,
          hfp::multiply<kResultDigits>(first_operand<kDigits>(env, in), second, masks(env)));
}

template <int kDigits, Place kPlace>
void divide(CpuState& env, const Instruction& in) {
  const auto divisor = second_operand<kDigits, kPlace>(env, in);
  // Tests the fraction alone, so a zero with any sign or characteristic counts, and 0 / 0
  // interrupts as well. Nothing has been written yet, which leaves the first operand and the
  // condition code as they were.
  if (divisor.fraction == 0) tcg_program_interrupt_exit(ProgramCode::kFloatingPointDivide);
  deliver(env, in, hfp::divide(first_operand<kDigits>(env, in), divisor, masks(env)));
}

// R1 only receives the result; its old value plays no part.
template <int kDigits>
void halve(CpuState& env, const Instruction& in) {
  deliver(env, in, hfp::halve(second_operand<kDigits, kRegister>(env, in), masks(env)));
}

// R2 is checked in the wider format and R1 in the narrower: LRDR accepts 6 as its target but not 2
// as its source. Rounding can carry into the characteristic and overflow it, but needs no masks.
template <int kResultDigits, int kDigits>
void load_rounded(CpuState& env, const Instruction& in) {
  const auto number = second_operand<kDigits, kRegister, kResultDigits>(env, in);
  deliver(env, in, hfp::round<kResultDigits>(number));
}

template <Handler kHandler>
constexpr InstructionRow hfp_row(uint8_t opcode, const char* name) {
  constexpr uint8_t kFirstRxOpcode = 0x40;
  // The opcode goes into the high byte, so 0x2A becomes 0x2A00. kNoStore holds for these handlers
  // because their results go to registers or the condition code.
  return row<kHandler, kNoStore>(opcode << 8, name,
                                 opcode < kFirstRxOpcode ? Format::kRR : Format::kRX);
}

// An RX opcode is its RR counterpart plus 0x40. Rows in 0x2_ and 0x6_ are mainly long and those in
// 0x3_ and 0x7_ mainly short, but the extended forms are scattered among them, so the template
// arguments decide the format. The multiply arguments give the result's digits first, then the
// operands'.
constexpr InstructionRow kRows[] = {
    hfp_row<load_signed<kLong, positive>>(0x20, "LPDR"),
    hfp_row<load_signed<kLong, negative>>(0x21, "LNDR"),
    hfp_row<load_signed<kLong, unchanged>>(0x22, "LTDR"),
    hfp_row<load_signed<kLong, complemented>>(0x23, "LCDR"),
    hfp_row<halve<kLong>>(0x24, "HDR"),
    hfp_row<load_rounded<kLong, kExtended>>(0x25, "LRDR"),
    hfp_row<multiply<kExtended, kExtended, kRegister>>(0x26, "MXR"),
    hfp_row<multiply<kExtended, kLong, kRegister>>(0x27, "MXDR"),
    hfp_row<compare<kLong, kRegister>>(0x29, "CDR"),
    hfp_row<add<kLong, kRegister>>(0x2A, "ADR"),
    hfp_row<subtract<kLong, kRegister>>(0x2B, "SDR"),
    hfp_row<multiply<kLong, kLong, kRegister>>(0x2C, "MDR"),
    hfp_row<divide<kLong, kRegister>>(0x2D, "DDR"),
    hfp_row<add<kLong, kRegister, kUnnormalized>>(0x2E, "AWR"),
    hfp_row<subtract<kLong, kRegister, kUnnormalized>>(0x2F, "SWR"),
    hfp_row<load_signed<kShort, positive>>(0x30, "LPER"),
    hfp_row<load_signed<kShort, negative>>(0x31, "LNER"),
    hfp_row<load_signed<kShort, unchanged>>(0x32, "LTER"),
    hfp_row<load_signed<kShort, complemented>>(0x33, "LCER"),
    hfp_row<halve<kShort>>(0x34, "HER"),
    hfp_row<load_rounded<kShort, kLong>>(0x35, "LRER"),
    hfp_row<add<kExtended, kRegister>>(0x36, "AXR"),
    hfp_row<subtract<kExtended, kRegister>>(0x37, "SXR"),
    hfp_row<compare<kShort, kRegister>>(0x39, "CER"),
    hfp_row<add<kShort, kRegister>>(0x3A, "AER"),
    hfp_row<subtract<kShort, kRegister>>(0x3B, "SER"),
    hfp_row<multiply<kLong, kShort, kRegister>>(0x3C, "MER"),
    hfp_row<divide<kShort, kRegister>>(0x3D, "DER"),
    hfp_row<add<kShort, kRegister, kUnnormalized>>(0x3E, "AUR"),
    hfp_row<subtract<kShort, kRegister, kUnnormalized>>(0x3F, "SUR"),
    hfp_row<multiply<kExtended, kLong, kStorage>>(0x67, "MXD"),
    hfp_row<compare<kLong, kStorage>>(0x69, "CD"),
    hfp_row<add<kLong, kStorage>>(0x6A, "AD"),
    hfp_row<subtract<kLong, kStorage>>(0x6B, "SD"),
    hfp_row<multiply<kLong, kLong, kStorage>>(0x6C, "MD"),
    hfp_row<divide<kLong, kStorage>>(0x6D, "DD"),
    hfp_row<add<kLong, kStorage, kUnnormalized>>(0x6E, "AW"),
    hfp_row<subtract<kLong, kStorage, kUnnormalized>>(0x6F, "SW"),
    hfp_row<compare<kShort, kStorage>>(0x79, "CE"),
    hfp_row<add<kShort, kStorage>>(0x7A, "AE"),
    hfp_row<subtract<kShort, kStorage>>(0x7B, "SE"),
    hfp_row<multiply<kLong, kShort, kStorage>>(0x7C, "ME"),
    hfp_row<divide<kShort, kStorage>>(0x7D, "DE"),
    hfp_row<add<kShort, kStorage, kUnnormalized>>(0x7E, "AU"),
    hfp_row<subtract<kShort, kStorage, kUnnormalized>>(0x7F, "SU"),
};

}  // namespace

Rows hexadecimal_float_rows() { return kRows; }

}  // namespace tormel::engine::s370x
