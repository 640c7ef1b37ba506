// Rotate then insert or combine selected bits: RISBG and its kin.

#include <bit>
#include <functional>

#include "engine/target/s390x/tcg/fixed_point.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

using And = std::bit_and<>;
using Or = std::bit_or<>;
using ExclusiveOr = std::bit_xor<>;

// The flags in the high bits of I3 and I4.
constexpr uint8_t kTestOnly = 0x80;  // of I3: only the condition code is set
constexpr uint8_t kZeroRest = 0x80;  // of I4: the bits not selected become zero

// Bits `start` to `end` of a `width`-bit field, both included, wrapping from the last bit to the
// first when start lies behind end. Bit 0 is the leftmost.
constexpr uint64_t selected_bits(unsigned start, unsigned end, unsigned width) {
  const uint64_t all = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  const uint64_t from_start = all >> start;
  const uint64_t to_end = all << (width - 1 - end) & all;
  return start <= end ? from_start & to_end : from_start | to_end;
}

static_assert(selected_bits(0, 63, 64) == ~uint64_t{0});
static_assert(selected_bits(60, 3, 64) == 0xF00000000000000F);
static_assert(selected_bits(0, 0, 32) == 0x80000000);
static_assert(selected_bits(31, 0, 32) == 0x80000001);

// I3, I4 and I5 are unsigned bytes.
unsigned byte_field(int32_t field) noexcept { return static_cast<uint8_t>(field); }

uint64_t rotated_second(const CpuState& env, const Instruction& in) noexcept {
  return std::rotl(env.gpr[in.r2], static_cast<int>(byte_field(in.i5) % 64));
}

// RISBG and RISBGN select in the whole register (kWidth 64). RISBHG and RISBLG select in its high
// (kShift 32) or low (kShift 0) word and leave the other word alone.
template <unsigned kWidth, unsigned kShift, bool kSetsCode>
void rotate_then_insert(CpuState& env, const Instruction& in) noexcept {
  constexpr uint64_t kWord = selected_bits(0, kWidth - 1, kWidth) << kShift;
  const unsigned i4 = byte_field(in.i4);
  const uint64_t field = selected_bits(byte_field(in.i3) % kWidth, i4 % kWidth, kWidth) << kShift;
  const uint64_t old = env.gpr[in.r1];
  const uint64_t rest = (i4 & kZeroRest) != 0 ? 0 : old & kWord & ~field;
  const uint64_t result = (old & ~kWord) | rest | (rotated_second(env, in) & field);
  env.gpr[in.r1] = result;
  if constexpr (kSetsCode) env.cc.set_comparison<int64_t>(static_cast<int64_t>(result), 0);
}

// RNSBG, ROSBG, RXSBG: the selected bits of R1 combined with those of the rotated R2; the others
// stay. The condition code says whether the selected bits of the result have a one.
template <typename Operation>
void rotate_then_combine(CpuState& env, const Instruction& in) noexcept {
  const unsigned i3 = byte_field(in.i3);
  const uint64_t field = selected_bits(i3 % 64, byte_field(in.i4) % 64, 64);
  const uint64_t old = env.gpr[in.r1];
  const uint64_t combined = Operation()(old, rotated_second(env, in)) & field;
  env.cc.set(combined != 0);
  if ((i3 & kTestOnly) == 0) env.gpr[in.r1] = (old & ~field) | combined;
}

constexpr InstructionRow kRows[] = {
    row<rotate_then_insert<32, 0, false>>(0xEC51, "RISBLG", Format::kRIEf),
    row<rotate_then_combine<And>>(0xEC54, "RNSBG", Format::kRIEf),
    row<rotate_then_insert<64, 0, true>>(0xEC55, "RISBG", Format::kRIEf),
    row<rotate_then_combine<Or>>(0xEC56, "ROSBG", Format::kRIEf),
    row<rotate_then_combine<ExclusiveOr>>(0xEC57, "RXSBG", Format::kRIEf),
    row<rotate_then_insert<64, 0, false>>(0xEC59, "RISBGN", Format::kRIEf),
    row<rotate_then_insert<32, 32, false>>(0xEC5D, "RISBHG", Format::kRIEf),
};

}  // namespace

Rows rotate_rows() { return kRows; }

}  // namespace tormel::engine::s390x
