// Loads and stores that take place only when the condition code is one that M3 selects. The
// operand is not accessed otherwise.

#include "engine/target/s390x/tcg/fixed_point.h"
#include "engine/target/s390x/tcg/instruction_families.h"

namespace tormel::engine::s390x {
namespace {

using namespace fixed;

template <Width T, auto kSource>
void load_on_condition(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  if (env.cc.matches(in.r3)) put<T>(env, in.r1, static_cast<T>(kSource(env, in)));
}

template <Width T>
void store_on_condition(CpuState& env, const Instruction& in) {
  if (env.cc.matches(in.r3)) store<T>(env, address2(env, in), get<T>(env, in.r1));
}

constexpr InstructionRow kRows[] = {
    row<load_on_condition<uint32_t, register2<uint32_t>>>(0xB9F2, "LOCR", Format::kRRF),
    row<load_on_condition<uint64_t, register2<uint64_t>>>(0xB9E2, "LOCGR", Format::kRRF),
    row<load_on_condition<uint32_t, storage2<uint32_t>>, kNoStore>(0xEBF2, "LOC", Format::kRSY),
    row<load_on_condition<uint64_t, storage2<uint64_t>>, kNoStore>(0xEBE2, "LOCG", Format::kRSY),
    row<store_on_condition<uint32_t>>(0xEBF3, "STOC", Format::kRSY),
    row<store_on_condition<uint64_t>>(0xEBE3, "STOCG", Format::kRSY),
};

}  // namespace

Rows on_condition_rows() { return kRows; }

}  // namespace tormel::engine::s390x
