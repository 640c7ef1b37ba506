#include "engine/target/s370x/tcg/logical.h"

#include <bit>

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/extension/operands.h"

namespace tormel::engine::s370x::extension {
namespace {

// The halves of a register that a 16-bit immediate works on, by their shift.
constexpr unsigned kHigh = 16;
constexpr unsigned kLow = 0;

template <unsigned kHalf>
void insert_half(CpuState& env, unsigned r, uint16_t value) noexcept {
  env.gpr[r] = (env.gpr[r] & ~(0xFFFFu << kHalf)) | uint32_t{value} << kHalf;
}

template <unsigned kHalf>
void insert_immediate(CpuState& env, const Instruction& in) noexcept {
  insert_half<kHalf>(env, in.r1, in.i2);
}

template <unsigned kHalf>
void load_logical_immediate(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = immediate2<uint16_t>(env, in) << kHalf;
}

template <typename Operation, unsigned kHalf>
void bitwise_half(CpuState& env, const Instruction& in) noexcept {
  const uint16_t result = Operation()(env.gpr[in.r1] >> kHalf, in.i2);
  insert_half<kHalf>(env, in.r1, result);
  env.cc.set_bitwise(result);
}

// Mixed bits give 1 or 2, as the leftmost selected bit is zero or one.
template <unsigned kHalf>
void test_half_under_mask(CpuState& env, const Instruction& in) noexcept {
  const uint16_t mask = in.i2;
  const uint16_t selected = env.gpr[in.r1] >> kHalf & mask;
  env.cc.set(selected == 0 ? 0 : selected == mask ? 3 : selected & std::bit_floor(mask) ? 2 : 1);
}

template <typename Operation>
void bitwise_distinct(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = Operation()(env.gpr[in.r2], env.gpr[in.r3]);
  env.cc.set_bitwise(env.gpr[in.r1]);
}

void rotate_left(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = std::rotl(env.gpr[in.r3], shift_amount(env, in));
}

void shift_left_distinct(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = uint64_t{env.gpr[in.r3]} << shift_amount(env, in);
}

void shift_right_distinct(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = uint64_t{env.gpr[in.r3]} >> shift_amount(env, in);
}

constexpr InstructionRow kRows[] = {
    row<insert_immediate<kHigh>>(0xA502, "IILH", Format::kRI),
    row<insert_immediate<kLow>>(0xA503, "IILL", Format::kRI),
    row<bitwise_half<And, kHigh>>(0xA506, "NILH", Format::kRI),
    row<bitwise_half<And, kLow>>(0xA507, "NILL", Format::kRI),
    row<bitwise_half<Or, kHigh>>(0xA50A, "OILH", Format::kRI),
    row<bitwise_half<Or, kLow>>(0xA50B, "OILL", Format::kRI),
    row<load_logical_immediate<kHigh>>(0xA50E, "LLILH", Format::kRI),
    row<load_logical_immediate<kLow>>(0xA50F, "LLILL", Format::kRI),
    row<test_half_under_mask<kHigh>>(0xA700, "TMLH", Format::kRI),
    row<test_half_under_mask<kLow>>(0xA701, "TMLL", Format::kRI),
    row<bitwise_distinct<And>>(0xB9F4, "NRK", Format::kRRF),
    row<bitwise_distinct<Or>>(0xB9F6, "ORK", Format::kRRF),
    row<bitwise_distinct<ExclusiveOr>>(0xB9F7, "XRK", Format::kRRF),
    row<bitwise<ExclusiveOr, immediate2<>>>(0xC007, "XILF", Format::kRIL),
    row<bitwise<And, immediate2<>>>(0xC00B, "NILF", Format::kRIL),
    row<bitwise<Or, immediate2<>>>(0xC00D, "OILF", Format::kRIL),
    row<bitwise<And, word2>, kNoStore>(0xE354, "NY", Format::kRXY),
    row<bitwise<Or, word2>, kNoStore>(0xE356, "OY", Format::kRXY),
    row<bitwise<ExclusiveOr, word2>, kNoStore>(0xE357, "XY", Format::kRXY),
    row<rotate_left>(0xEB1D, "RLL", Format::kRSY),
    row<shift_right_distinct>(0xEBDE, "SRLK", Format::kRSY),
    row<shift_left_distinct>(0xEBDF, "SLLK", Format::kRSY),
};

}  // namespace

Rows logical_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
