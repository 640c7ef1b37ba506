// AND, OR and XOR on registers, logical shifts and rotations, and the bit-counting instructions.

#include <bit>
#include <functional>

#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s370x/tcg/shift_instructions.h"
#include "engine/target/s390x/tcg/fixed_point.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

using namespace fixed;

using And = std::bit_and<>;
using Or = std::bit_or<>;
using ExclusiveOr = std::bit_xor<>;

// R1 = R1 Operation second operand, or R2 Operation R3; as System/370 does at 32 bits.
template <typename Operation, typename T, auto kSource>
constexpr auto bitwise =
    fixed_point_instructions::bitwise<Operation, T, kSource, CpuState, Instruction>;
// Here R1 is purely a target, so both sources survive unless one of them is also R1. At 32 bits
// the left word of R1 stays: with r4=A and r5=C, NRK turns r1=FFFFFFFF00000000 into
// FFFFFFFF00000008.
template <typename Operation, typename T>
constexpr auto bitwise_distinct =
    fixed_point_instructions::bitwise_distinct<Operation, T, CpuState, Instruction>;

// The parts of a register that an immediate works on, by the shift of their rightmost bit: HH is
// bits 0-15, LL bits 48-63, HF bits 0-31, LF bits 32-63.
constexpr unsigned kHighHigh = 48;
// The same shift as kHighWord; the width comes from the Part type given beside it. At 32, a
// uint16_t covers bits 16-31 and a uint32_t bits 0-31, so the two must be chosen together.
constexpr unsigned kHighLow = 32;
constexpr unsigned kLowHigh = 16;
constexpr unsigned kLowLow = 0;
constexpr unsigned kHighWord = 32;
constexpr unsigned kLowWord = 0;

// The condition code is that of the part alone; the rest of R1 stays.
template <typename Operation, std::unsigned_integral Part, unsigned kShift>
constexpr auto bitwise_part =
    load_store_instructions::bitwise_part<Operation, Part, kShift, CpuState, Instruction>;

// R1 is only examined. The condition code is 0 if the selected bits are all zero or the mask is 0,
// 3 if they are all ones, and for a mixture 1 or 2 as the leftmost selected bit is zero or one:
// mask 3 on a part holding 2 gives 2, on a part holding 1 gives 1.
template <unsigned kShift>
constexpr auto test_under_mask =
    load_store_instructions::test_part_under_mask<kShift, CpuState, Instruction>;

// R1 = the number of zeros left of R2's leftmost one, R1 + 1 = R2 without that one.
void find_leftmost_one(CpuState& env, const Instruction& in) noexcept {
  // Taken before any write, because R2 may itself be R1 or R1 + 1.
  const uint64_t value = env.gpr[in.r2];
  // Zero needs its own path: with 64 leading zeros, the 63 - zeros below would wrap around and
  // shift by far more than the width of the value, which C++ leaves undefined.
  if (value == 0) {
    env.gpr[in.r1] = 64;
    env.gpr[in.r1 + 1] = 0;
    return env.cc.set(0);
  }
  // For F0000 this is 44, and clearing bit value 1 << 19 leaves 70000 for the second register.
  const unsigned zeros = std::countl_zero(value);
  env.gpr[in.r1] = zeros;
  // R1 + 1 is a valid register because the row demands an even R1 (kEvenR1); an odd one ends in
  // program interruption 6.
  env.gpr[in.r1 + 1] = value & ~(uint64_t{1} << (63 - zeros));
  env.cc.set(2);
}

// Each byte of R1 = the number of ones in that byte of R2.
void population_count(CpuState& env, const Instruction& in) noexcept {
  uint64_t x = env.gpr[in.r2];
  // Each pair of bits becomes its own count by subtracting its left bit: 11 gives 3 - 1 = 2, and
  // 10 gives 2 - 1 = 1. The shift binds tighter than the mask.
  x -= x >> 1 & 0x5555555555555555;
  // Neighbouring pairs are masked before they are added, since a sum of up to 4 does not fit in
  // two bits.
  x = (x & 0x3333333333333333) + (x >> 2 & 0x3333333333333333);
  // Here the mask may come after the addition: a sum of two nibbles is at most 8 and cannot carry
  // into the next one. A byte of FF goes through AA and 44 to 08. Stopping here keeps the eight
  // counts apart instead of adding them up.
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0F;
  env.gpr[in.r1] = x;
  // Some count is nonzero exactly when R2 is, so the code is 1 for a nonzero R2 and 0 otherwise.
  env.cc.set(x != 0);
}

// Binds each function to its opcode, mnemonic and format. A one-byte opcode stands in the left
// byte, so NR's 14 is 0x1400. The rows whose second operand lies in storage carry kNoStore, as
// they only read it.
constexpr InstructionRow kRows[] = {
    row<bitwise<And, uint32_t, register2<uint32_t>>>(0x1400, "NR", Format::kRR),
    row<bitwise<Or, uint32_t, register2<uint32_t>>>(0x1600, "OR", Format::kRR),
    row<bitwise<ExclusiveOr, uint32_t, register2<uint32_t>>>(0x1700, "XR", Format::kRR),
    row<bitwise<And, uint32_t, storage2<uint32_t>>, kNoStore>(0x5400, "N", Format::kRX),
    row<bitwise<Or, uint32_t, storage2<uint32_t>>, kNoStore>(0x5600, "O", Format::kRX),
    row<bitwise<ExclusiveOr, uint32_t, storage2<uint32_t>>, kNoStore>(0x5700, "X", Format::kRX),
    row<bitwise<And, uint32_t, storage2<uint32_t>>, kNoStore>(0xE354, "NY", Format::kRXY),
    row<bitwise<Or, uint32_t, storage2<uint32_t>>, kNoStore>(0xE356, "OY", Format::kRXY),
    row<bitwise<ExclusiveOr, uint32_t, storage2<uint32_t>>, kNoStore>(0xE357, "XY", Format::kRXY),
    row<bitwise<And, uint64_t, register2<uint64_t>>>(0xB980, "NGR", Format::kRRE),
    row<bitwise<Or, uint64_t, register2<uint64_t>>>(0xB981, "OGR", Format::kRRE),
    row<bitwise<ExclusiveOr, uint64_t, register2<uint64_t>>>(0xB982, "XGR", Format::kRRE),
    row<bitwise<And, uint64_t, storage2<uint64_t>>, kNoStore>(0xE380, "NG", Format::kRXY),
    row<bitwise<Or, uint64_t, storage2<uint64_t>>, kNoStore>(0xE381, "OG", Format::kRXY),
    row<bitwise<ExclusiveOr, uint64_t, storage2<uint64_t>>, kNoStore>(0xE382, "XG", Format::kRXY),
    row<bitwise_distinct<And, uint32_t>>(0xB9F4, "NRK", Format::kRRF),
    row<bitwise_distinct<Or, uint32_t>>(0xB9F6, "ORK", Format::kRRF),
    row<bitwise_distinct<ExclusiveOr, uint32_t>>(0xB9F7, "XRK", Format::kRRF),
    row<bitwise_distinct<And, uint64_t>>(0xB9E4, "NGRK", Format::kRRF),
    row<bitwise_distinct<Or, uint64_t>>(0xB9E6, "OGRK", Format::kRRF),
    row<bitwise_distinct<ExclusiveOr, uint64_t>>(0xB9E7, "XGRK", Format::kRRF),

    row<bitwise_part<And, uint16_t, kHighHigh>>(0xA504, "NIHH", Format::kRI),
    row<bitwise_part<And, uint16_t, kHighLow>>(0xA505, "NIHL", Format::kRI),
    row<bitwise_part<And, uint16_t, kLowHigh>>(0xA506, "NILH", Format::kRI),
    row<bitwise_part<And, uint16_t, kLowLow>>(0xA507, "NILL", Format::kRI),
    row<bitwise_part<Or, uint16_t, kHighHigh>>(0xA508, "OIHH", Format::kRI),
    row<bitwise_part<Or, uint16_t, kHighLow>>(0xA509, "OIHL", Format::kRI),
    row<bitwise_part<Or, uint16_t, kLowHigh>>(0xA50A, "OILH", Format::kRI),
    row<bitwise_part<Or, uint16_t, kLowLow>>(0xA50B, "OILL", Format::kRI),
    row<bitwise_part<ExclusiveOr, uint32_t, kHighWord>>(0xC006, "XIHF", Format::kRIL),
    row<bitwise_part<ExclusiveOr, uint32_t, kLowWord>>(0xC007, "XILF", Format::kRIL),
    row<bitwise_part<And, uint32_t, kHighWord>>(0xC00A, "NIHF", Format::kRIL),
    row<bitwise_part<And, uint32_t, kLowWord>>(0xC00B, "NILF", Format::kRIL),
    row<bitwise_part<Or, uint32_t, kHighWord>>(0xC00C, "OIHF", Format::kRIL),
    row<bitwise_part<Or, uint32_t, kLowWord>>(0xC00D, "OILF", Format::kRIL),

    row<test_under_mask<kLowHigh>>(0xA700, "TMLH", Format::kRI),
    row<test_under_mask<kLowLow>>(0xA701, "TMLL", Format::kRI),
    row<test_under_mask<kHighHigh>>(0xA702, "TMHH", Format::kRI),
    row<test_under_mask<kHighLow>>(0xA703, "TMHL", Format::kRI),

    row<find_leftmost_one, kEvenR1>(0xB983, "FLOGR", Format::kRRE),
    row<population_count>(0xB9E1, "POPCNT", Format::kRRE),
};

}  // namespace

Rows logical_rows() { return kRows; }

}  // namespace tormel::engine::s390x
