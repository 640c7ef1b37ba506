// Binary integer arithmetic at 32 and 64 bits, and the signed comparisons and shifts.

#include "engine/target/s390x/tcg/fixed_point.h"

#include <limits>

#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/shift_instructions.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {

// The shared storage-immediate additions find the interlocked update here, by the processor state.
using fixed::update_interlocked;

namespace {

using namespace fixed;

namespace shared = fixed_point_instructions;

// The forms that System/370 has too are its handlers at 32 bits.
template <typename T, auto kSource>
constexpr auto add = shared::add<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto subtract = shared::subtract<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto add_logical = shared::add_logical<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto subtract_logical = shared::subtract_logical<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto add_logical_with_carry =
    shared::add_logical_with_carry<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto subtract_logical_with_borrow =
    shared::subtract_logical_with_borrow<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto compare = shared::compare<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto multiply_single = shared::multiply_single<T, kSource, CpuState, Instruction>;

// The distinct-operands forms: R1 = second operand with R3.
template <typename T, auto kSource>
constexpr auto add_distinct = shared::add_distinct<T, kSource, CpuState, Instruction>;
template <typename T>
constexpr auto subtract_distinct = shared::subtract_distinct<T, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto add_logical_distinct =
    shared::add_logical_distinct<T, kSource, CpuState, Instruction>;
template <typename T>
constexpr auto subtract_logical_distinct =
    shared::subtract_logical_distinct<T, CpuState, Instruction>;

// The high-word forms: R1's high word = R2's high word with R3's high or low word, as kThird
// reads it. Their low words stay.
template <bool kSubtract, auto kThird>
void add_high(CpuState& env, const Instruction& in) noexcept {
  const int64_t second = static_cast<int32_t>(env.high(in.r2));
  const int64_t third = static_cast<int32_t>(kThird(env, in));
  const int64_t exact = kSubtract ? second - third : second + third;
  env.set_high(in.r1, static_cast<uint32_t>(exact));
  env.cc.set_arithmetic(exact);
}

template <bool kSubtract, auto kThird>
void add_logical_high(CpuState& env, const Instruction& in) noexcept {
  const uint32_t third = kThird(env, in);
  env.set_high(in.r1, add_logical_carry<uint32_t>(env, env.high(in.r2), kSubtract ? ~third : third,
                                                  kSubtract));
}

template <std::integral V>
uint32_t high3(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.high(in.r3));
}

template <std::integral V>
uint32_t low3(CpuState& env, const Instruction& in) noexcept {
  return static_cast<V>(env.low(in.r3));
}

void add_immediate_high(CpuState& env, const Instruction& in) noexcept {
  const int64_t exact = int64_t{static_cast<int32_t>(env.high(in.r1))} + in.i2;
  env.set_high(in.r1, static_cast<uint32_t>(exact));
  env.cc.set_arithmetic(exact);
}

// ALSIHN leaves the condition code alone.
template <bool kSetsCode>
void add_logical_immediate_high(CpuState& env, const Instruction& in) noexcept {
  if constexpr (kSetsCode) {
    env.set_high(in.r1, add_logical_carry<uint32_t>(env, env.high(in.r1), in.i2, false));
  } else {
    env.set_high(in.r1, env.high(in.r1) + static_cast<uint32_t>(in.i2));
  }
}

template <std::integral T>
constexpr auto add_to_storage = shared::add_to_storage<T, CpuState, Instruction>;

// Load positive, negative, complement and test: T is the width of R1, kSource extends R2.
template <typename T, auto kSource>
constexpr auto load_positive = shared::load_positive<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto load_negative = shared::load_negative<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto load_complement = shared::load_complement<T, kSource, CpuState, Instruction>;
template <typename T, auto kSource>
constexpr auto load_and_test = shared::load_and_test<T, kSource, CpuState, Instruction>;

// The double-width products and the 32-bit signed division.
template <typename T, auto kSource>
constexpr auto multiply = shared::multiply<T, kSource, CpuState, Instruction>;
template <auto kSource>
constexpr auto divide = shared::divide<kSource, CpuState, Instruction>;

// DSG, DSGF: the 64-bit dividend in R1 + 1.
template <auto kSource>
void divide_single(CpuState& env, const Instruction& in) {
  const int64_t divisor = kSource(env, in);
  const auto dividend = static_cast<int64_t>(env.gpr[in.r1 + 1]);
  if (divisor == 0 || (divisor == -1 && dividend == std::numeric_limits<int64_t>::min())) {
    tcg_program_interrupt_exit(ProgramCode::kFixedPointDivide);
  }
  env.gpr[in.r1] = dividend % divisor;
  env.gpr[in.r1 + 1] = dividend / divisor;
}

// DL, DLR, DLG, DLGR: the double-width unsigned dividend in the pair R1 at T's width.
template <typename T, auto kSource>
constexpr auto divide_logical = shared::divide_logical<T, kSource, CpuState, Instruction>;

// The high-word comparisons: R1's high word with the second operand.
template <std::integral T, auto kSource>
void compare_high(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const auto second = static_cast<T>(kSource(env, in));
  env.cc.set_comparison<T>(static_cast<T>(env.high(in.r1)), second);
}

template <std::integral T>
constexpr auto compare_storage_immediate =
    shared::compare_storage_immediate<T, CpuState, Instruction>;

constexpr InstructionRow kRows[] = {
    // Addition.
    row<add<int32_t, register2<int32_t>>, kFixedOverflow>(0x1A00, "AR", Format::kRR),
    row<add<int32_t, storage2<int16_t>>, kFixedOverflow | kNoStore>(0x4A00, "AH", Format::kRX),
    row<add<int32_t, storage2<int32_t>>, kFixedOverflow | kNoStore>(0x5A00, "A", Format::kRX),
    row<add<int32_t, storage2<int32_t>>, kFixedOverflow | kNoStore>(0xE35A, "AY", Format::kRXY),
    row<add<int32_t, storage2<int16_t>>, kFixedOverflow | kNoStore>(0xE37A, "AHY", Format::kRXY),
    row<add<int32_t, immediate2<int32_t>>, kFixedOverflow>(0xA70A, "AHI", Format::kRI),
    row<add<int32_t, immediate2<int32_t>>, kFixedOverflow>(0xC209, "AFI", Format::kRIL),
    row<add<int64_t, register2<int64_t>>, kFixedOverflow>(0xB908, "AGR", Format::kRRE),
    row<add<int64_t, register2<int32_t>>, kFixedOverflow>(0xB918, "AGFR", Format::kRRE),
    row<add<int64_t, storage2<int64_t>>, kFixedOverflow | kNoStore>(0xE308, "AG", Format::kRXY),
    row<add<int64_t, storage2<int32_t>>, kFixedOverflow | kNoStore>(0xE318, "AGF", Format::kRXY),
    row<add<int64_t, immediate2<int32_t>>, kFixedOverflow>(0xA70B, "AGHI", Format::kRI),
    row<add<int64_t, immediate2<int32_t>>, kFixedOverflow>(0xC208, "AGFI", Format::kRIL),
    row<add_distinct<int32_t, register2<int32_t>>, kFixedOverflow>(0xB9F8, "ARK", Format::kRRF),
    row<add_distinct<int64_t, register2<int64_t>>, kFixedOverflow>(0xB9E8, "AGRK", Format::kRRF),
    row<add_distinct<int32_t, immediate2<int32_t>>, kFixedOverflow>(0xECD8, "AHIK", Format::kRIEd),
    row<add_distinct<int64_t, immediate2<int32_t>>, kFixedOverflow>(0xECD9, "AGHIK", Format::kRIEd),
    row<add_to_storage<int32_t>, kFixedOverflow>(0xEB6A, "ASI", Format::kSIY),
    row<add_to_storage<int64_t>, kFixedOverflow>(0xEB7A, "AGSI", Format::kSIY),
    row<add_high<false, high3<int32_t>>, kFixedOverflow>(0xB9C8, "AHHHR", Format::kRRF),
    row<add_high<false, low3<int32_t>>, kFixedOverflow>(0xB9D8, "AHHLR", Format::kRRF),
    row<add_immediate_high, kFixedOverflow>(0xCC08, "AIH", Format::kRIL),

    row<add_logical<uint32_t, register2<uint32_t>>>(0x1E00, "ALR", Format::kRR),
    row<add_logical<uint32_t, storage2<uint32_t>>, kNoStore>(0x5E00, "AL", Format::kRX),
    row<add_logical<uint32_t, storage2<uint32_t>>, kNoStore>(0xE35E, "ALY", Format::kRXY),
    row<add_logical<uint32_t, immediate2<uint32_t>>>(0xC20B, "ALFI", Format::kRIL),
    row<add_logical<uint64_t, register2<uint64_t>>>(0xB90A, "ALGR", Format::kRRE),
    row<add_logical<uint64_t, register2<uint32_t>>>(0xB91A, "ALGFR", Format::kRRE),
    row<add_logical<uint64_t, storage2<uint64_t>>, kNoStore>(0xE30A, "ALG", Format::kRXY),
    row<add_logical<uint64_t, storage2<uint32_t>>, kNoStore>(0xE31A, "ALGF", Format::kRXY),
    row<add_logical<uint64_t, immediate2<uint32_t>>>(0xC20A, "ALGFI", Format::kRIL),
    row<add_logical_distinct<uint32_t, register2<uint32_t>>>(0xB9FA, "ALRK", Format::kRRF),
    row<add_logical_distinct<uint64_t, register2<uint64_t>>>(0xB9EA, "ALGRK", Format::kRRF),
    row<add_logical_distinct<uint32_t, immediate2<int32_t>>>(0xECDA, "ALHSIK", Format::kRIEd),
    row<add_logical_distinct<uint64_t, immediate2<int64_t>>>(0xECDB, "ALGHSIK", Format::kRIEd),
    row<add_logical_with_carry<uint32_t, register2<uint32_t>>>(0xB998, "ALCR", Format::kRRE),
    row<add_logical_with_carry<uint32_t, storage2<uint32_t>>, kNoStore>(0xE398, "ALC",
                                                                        Format::kRXY),
    row<add_logical_with_carry<uint64_t, register2<uint64_t>>>(0xB988, "ALCGR", Format::kRRE),
    row<add_logical_with_carry<uint64_t, storage2<uint64_t>>, kNoStore>(0xE388, "ALCG",
                                                                        Format::kRXY),
    row<add_to_storage<uint32_t>>(0xEB6E, "ALSI", Format::kSIY),
    row<add_to_storage<uint64_t>>(0xEB7E, "ALGSI", Format::kSIY),
    row<add_logical_high<false, high3<uint32_t>>>(0xB9CA, "ALHHHR", Format::kRRF),
    row<add_logical_high<false, low3<uint32_t>>>(0xB9DA, "ALHHLR", Format::kRRF),
    row<add_logical_immediate_high<true>>(0xCC0A, "ALSIH", Format::kRIL),
    row<add_logical_immediate_high<false>>(0xCC0B, "ALSIHN", Format::kRIL),

    // Subtraction.
    row<subtract<int32_t, register2<int32_t>>, kFixedOverflow>(0x1B00, "SR", Format::kRR),
    row<subtract<int32_t, storage2<int16_t>>, kFixedOverflow | kNoStore>(0x4B00, "SH", Format::kRX),
    row<subtract<int32_t, storage2<int32_t>>, kFixedOverflow | kNoStore>(0x5B00, "S", Format::kRX),
    row<subtract<int32_t, storage2<int32_t>>, kFixedOverflow | kNoStore>(0xE35B, "SY",
                                                                         Format::kRXY),
    row<subtract<int32_t, storage2<int16_t>>, kFixedOverflow | kNoStore>(0xE37B, "SHY",
                                                                         Format::kRXY),
    row<subtract<int64_t, register2<int64_t>>, kFixedOverflow>(0xB909, "SGR", Format::kRRE),
    row<subtract<int64_t, register2<int32_t>>, kFixedOverflow>(0xB919, "SGFR", Format::kRRE),
    row<subtract<int64_t, storage2<int64_t>>, kFixedOverflow | kNoStore>(0xE309, "SG",
                                                                         Format::kRXY),
    row<subtract<int64_t, storage2<int32_t>>, kFixedOverflow | kNoStore>(0xE319, "SGF",
                                                                         Format::kRXY),
    row<subtract_distinct<int32_t>, kFixedOverflow>(0xB9F9, "SRK", Format::kRRF),
    row<subtract_distinct<int64_t>, kFixedOverflow>(0xB9E9, "SGRK", Format::kRRF),
    row<add_high<true, high3<int32_t>>, kFixedOverflow>(0xB9C9, "SHHHR", Format::kRRF),
    row<add_high<true, low3<int32_t>>, kFixedOverflow>(0xB9D9, "SHHLR", Format::kRRF),

    row<subtract_logical<uint32_t, register2<uint32_t>>>(0x1F00, "SLR", Format::kRR),
    row<subtract_logical<uint32_t, storage2<uint32_t>>, kNoStore>(0x5F00, "SL", Format::kRX),
    row<subtract_logical<uint32_t, storage2<uint32_t>>, kNoStore>(0xE35F, "SLY", Format::kRXY),
    row<subtract_logical<uint32_t, immediate2<uint32_t>>>(0xC205, "SLFI", Format::kRIL),
    row<subtract_logical<uint64_t, register2<uint64_t>>>(0xB90B, "SLGR", Format::kRRE),
    row<subtract_logical<uint64_t, register2<uint32_t>>>(0xB91B, "SLGFR", Format::kRRE),
    row<subtract_logical<uint64_t, storage2<uint64_t>>, kNoStore>(0xE30B, "SLG", Format::kRXY),
    row<subtract_logical<uint64_t, storage2<uint32_t>>, kNoStore>(0xE31B, "SLGF", Format::kRXY),
    row<subtract_logical<uint64_t, immediate2<uint32_t>>>(0xC204, "SLGFI", Format::kRIL),
    row<subtract_logical_distinct<uint32_t>>(0xB9FB, "SLRK", Format::kRRF),
    row<subtract_logical_distinct<uint64_t>>(0xB9EB, "SLGRK", Format::kRRF),
    row<subtract_logical_with_borrow<uint32_t, register2<uint32_t>>>(0xB999, "SLBR", Format::kRRE),
    row<subtract_logical_with_borrow<uint32_t, storage2<uint32_t>>, kNoStore>(0xE399, "SLB",
                                                                              Format::kRXY),
    row<subtract_logical_with_borrow<uint64_t, register2<uint64_t>>>(0xB989, "SLBGR", Format::kRRE),
    row<subtract_logical_with_borrow<uint64_t, storage2<uint64_t>>, kNoStore>(0xE389, "SLBG",
                                                                              Format::kRXY),
    row<add_logical_high<true, high3<uint32_t>>>(0xB9CB, "SLHHHR", Format::kRRF),
    row<add_logical_high<true, low3<uint32_t>>>(0xB9DB, "SLHHLR", Format::kRRF),

    // Loads that set the condition code.
    row<load_positive<int32_t, register2<int32_t>>, kFixedOverflow>(0x1000, "LPR", Format::kRR),
    row<load_negative<int32_t, register2<int32_t>>>(0x1100, "LNR", Format::kRR),
    row<load_and_test<int32_t, register2<int32_t>>>(0x1200, "LTR", Format::kRR),
    row<load_complement<int32_t, register2<int32_t>>, kFixedOverflow>(0x1300, "LCR", Format::kRR),
    row<load_positive<int64_t, register2<int64_t>>, kFixedOverflow>(0xB900, "LPGR", Format::kRRE),
    row<load_negative<int64_t, register2<int64_t>>>(0xB901, "LNGR", Format::kRRE),
    row<load_and_test<int64_t, register2<int64_t>>>(0xB902, "LTGR", Format::kRRE),
    row<load_complement<int64_t, register2<int64_t>>, kFixedOverflow>(0xB903, "LCGR", Format::kRRE),
    row<load_positive<int64_t, register2<int32_t>>>(0xB910, "LPGFR", Format::kRRE),
    row<load_negative<int64_t, register2<int32_t>>>(0xB911, "LNGFR", Format::kRRE),
    row<load_and_test<int64_t, register2<int32_t>>>(0xB912, "LTGFR", Format::kRRE),
    row<load_complement<int64_t, register2<int32_t>>>(0xB913, "LCGFR", Format::kRRE),

    // Multiplication.
    row<multiply<int32_t, register2<int32_t>>, kEvenR1>(0x1C00, "MR", Format::kRR),
    row<multiply<int32_t, storage2<int32_t>>, kEvenR1 | kNoStore>(0x5C00, "M", Format::kRX),
    row<multiply<int32_t, storage2<int32_t>>, kEvenR1 | kNoStore>(0xE35C, "MFY", Format::kRXY),
    row<multiply<uint32_t, register2<uint32_t>>, kEvenR1>(0xB996, "MLR", Format::kRRE),
    row<multiply<uint32_t, storage2<uint32_t>>, kEvenR1 | kNoStore>(0xE396, "ML", Format::kRXY),
    row<multiply<uint64_t, register2<uint64_t>>, kEvenR1>(0xB986, "MLGR", Format::kRRE),
    row<multiply<uint64_t, storage2<uint64_t>>, kEvenR1 | kNoStore>(0xE386, "MLG", Format::kRXY),
    row<multiply_single<int32_t, storage2<int16_t>>, kNoStore>(0x4C00, "MH", Format::kRX),
    row<multiply_single<int32_t, storage2<int16_t>>, kNoStore>(0xE37C, "MHY", Format::kRXY),
    row<multiply_single<int32_t, immediate2<int32_t>>>(0xA70C, "MHI", Format::kRI),
    row<multiply_single<int32_t, register2<int32_t>>>(0xB252, "MSR", Format::kRRE),
    row<multiply_single<int32_t, storage2<int32_t>>, kNoStore>(0x7100, "MS", Format::kRX),
    row<multiply_single<int32_t, storage2<int32_t>>, kNoStore>(0xE351, "MSY", Format::kRXY),
    row<multiply_single<int32_t, immediate2<int32_t>>>(0xC201, "MSFI", Format::kRIL),
    row<multiply_single<int64_t, register2<int64_t>>>(0xB90C, "MSGR", Format::kRRE),
    row<multiply_single<int64_t, register2<int32_t>>>(0xB91C, "MSGFR", Format::kRRE),
    row<multiply_single<int64_t, storage2<int64_t>>, kNoStore>(0xE30C, "MSG", Format::kRXY),
    row<multiply_single<int64_t, storage2<int32_t>>, kNoStore>(0xE31C, "MSGF", Format::kRXY),
    row<multiply_single<int64_t, immediate2<int32_t>>>(0xA70D, "MGHI", Format::kRI),
    row<multiply_single<int64_t, immediate2<int32_t>>>(0xC200, "MSGFI", Format::kRIL),

    // Division.
    row<divide<register2<int32_t>>, kEvenR1 | kNoStore>(0x1D00, "DR", Format::kRR),
    row<divide<storage2<int32_t>>, kEvenR1 | kNoStore>(0x5D00, "D", Format::kRX),
    row<divide_single<register2<int64_t>>, kEvenR1 | kNoStore>(0xB90D, "DSGR", Format::kRRE),
    row<divide_single<register2<int32_t>>, kEvenR1 | kNoStore>(0xB91D, "DSGFR", Format::kRRE),
    row<divide_single<storage2<int64_t>>, kEvenR1 | kNoStore>(0xE30D, "DSG", Format::kRXY),
    row<divide_single<storage2<int32_t>>, kEvenR1 | kNoStore>(0xE31D, "DSGF", Format::kRXY),
    row<divide_logical<uint32_t, register2<uint32_t>>, kEvenR1 | kNoStore>(0xB997, "DLR",
                                                                           Format::kRRE),
    row<divide_logical<uint32_t, storage2<uint32_t>>, kEvenR1 | kNoStore>(0xE397, "DL",
                                                                          Format::kRXY),
    row<divide_logical<uint64_t, register2<uint64_t>>, kEvenR1 | kNoStore>(0xB987, "DLGR",
                                                                           Format::kRRE),
    row<divide_logical<uint64_t, storage2<uint64_t>>, kEvenR1 | kNoStore>(0xE387, "DLG",
                                                                          Format::kRXY),

    // Signed comparison.
    row<compare<int32_t, register2<int32_t>>>(0x1900, "CR", Format::kRR),
    row<compare<int32_t, storage2<int16_t>>, kNoStore>(0x4900, "CH", Format::kRX),
    row<compare<int32_t, storage2<int32_t>>, kNoStore>(0x5900, "C", Format::kRX),
    row<compare<int32_t, storage2<int32_t>>, kNoStore>(0xE359, "CY", Format::kRXY),
    row<compare<int32_t, storage2<int16_t>>, kNoStore>(0xE379, "CHY", Format::kRXY),
    row<compare<int32_t, immediate2<int32_t>>>(0xA70E, "CHI", Format::kRI),
    row<compare<int32_t, immediate2<int32_t>>>(0xC20D, "CFI", Format::kRIL),
    row<compare<int32_t, relative_long2<int16_t>>, kNoStore>(0xC605, "CHRL", Format::kRIL),
    row<compare<int32_t, relative_long2<int32_t>>, kNoStore>(0xC60D, "CRL", Format::kRIL),
    row<compare<int64_t, register2<int64_t>>>(0xB920, "CGR", Format::kRRE),
    row<compare<int64_t, register2<int32_t>>>(0xB930, "CGFR", Format::kRRE),
    row<compare<int64_t, storage2<int64_t>>, kNoStore>(0xE320, "CG", Format::kRXY),
    row<compare<int64_t, storage2<int32_t>>, kNoStore>(0xE330, "CGF", Format::kRXY),
    row<compare<int64_t, storage2<int16_t>>, kNoStore>(0xE334, "CGH", Format::kRXY),
    row<compare<int64_t, immediate2<int32_t>>>(0xA70F, "CGHI", Format::kRI),
    row<compare<int64_t, immediate2<int32_t>>>(0xC20C, "CGFI", Format::kRIL),
    row<compare<int64_t, relative_long2<int16_t>>, kNoStore>(0xC604, "CGHRL", Format::kRIL),
    row<compare<int64_t, relative_long2<int64_t>>, kNoStore>(0xC608, "CGRL", Format::kRIL),
    row<compare<int64_t, relative_long2<int32_t>>, kNoStore>(0xC60C, "CGFRL", Format::kRIL),
    row<compare_high<int32_t, high2<int32_t>>>(0xB9CD, "CHHR", Format::kRRE),
    row<compare_high<int32_t, register2<int32_t>>>(0xB9DD, "CHLR", Format::kRRE),
    row<compare_high<int32_t, storage2<int32_t>>, kNoStore>(0xE3CD, "CHF", Format::kRXY),
    row<compare_high<int32_t, immediate2<int32_t>>>(0xCC0D, "CIH", Format::kRIL),
    row<compare_storage_immediate<int16_t>, kNoStore>(0xE554, "CHHSI", Format::kSIL),
    row<compare_storage_immediate<int64_t>, kNoStore>(0xE558, "CGHSI", Format::kSIL),
    row<compare_storage_immediate<int32_t>, kNoStore>(0xE55C, "CHSI", Format::kSIL),

    // Logical comparison.
    row<compare<uint32_t, register2<uint32_t>>>(0x1500, "CLR", Format::kRR),
    row<compare<uint32_t, storage2<uint32_t>>, kNoStore>(0x5500, "CL", Format::kRX),
    row<compare<uint32_t, storage2<uint32_t>>, kNoStore>(0xE355, "CLY", Format::kRXY),
    row<compare<uint32_t, immediate2<uint32_t>>>(0xC20F, "CLFI", Format::kRIL),
    row<compare<uint32_t, relative_long2<uint16_t>>, kNoStore>(0xC607, "CLHRL", Format::kRIL),
    row<compare<uint32_t, relative_long2<uint32_t>>, kNoStore>(0xC60F, "CLRL", Format::kRIL),
    row<compare<uint64_t, register2<uint64_t>>>(0xB921, "CLGR", Format::kRRE),
    row<compare<uint64_t, register2<uint32_t>>>(0xB931, "CLGFR", Format::kRRE),
    row<compare<uint64_t, storage2<uint64_t>>, kNoStore>(0xE321, "CLG", Format::kRXY),
    row<compare<uint64_t, storage2<uint32_t>>, kNoStore>(0xE331, "CLGF", Format::kRXY),
    row<compare<uint64_t, immediate2<uint32_t>>>(0xC20E, "CLGFI", Format::kRIL),
    row<compare<uint64_t, relative_long2<uint16_t>>, kNoStore>(0xC606, "CLGHRL", Format::kRIL),
    row<compare<uint64_t, relative_long2<uint64_t>>, kNoStore>(0xC60A, "CLGRL", Format::kRIL),
    row<compare<uint64_t, relative_long2<uint32_t>>, kNoStore>(0xC60E, "CLGFRL", Format::kRIL),
    row<compare_high<uint32_t, high2<uint32_t>>>(0xB9CF, "CLHHR", Format::kRRE),
    row<compare_high<uint32_t, register2<uint32_t>>>(0xB9DF, "CLHLR", Format::kRRE),
    row<compare_high<uint32_t, storage2<uint32_t>>, kNoStore>(0xE3CF, "CLHF", Format::kRXY),
    row<compare_high<uint32_t, immediate2<uint32_t>>>(0xCC0F, "CLIH", Format::kRIL),
    row<compare_storage_immediate<uint16_t>, kNoStore>(0xE555, "CLHHSI", Format::kSIL),
    row<compare_storage_immediate<uint64_t>, kNoStore>(0xE559, "CLGHSI", Format::kSIL),
    row<compare_storage_immediate<uint32_t>, kNoStore>(0xE55D, "CLFHSI", Format::kSIL),
};

}  // namespace

Rows fixed_point_rows() { return kRows; }

Rows shift_rows() {
  static constexpr auto kShiftRows = shift_instructions::rows<S390Architecture>();
  return kShiftRows;
}

}  // namespace tormel::engine::s390x
