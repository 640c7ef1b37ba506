// The loads and stores that are this processor's own: those of floating-point registers. Those of
// general registers are listed once for both processors (load_store_instructions.h).

#include "engine/target/s370x/tcg/load_store.h"

#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

// These only move bits, and accept all 16 floating-point registers.
void load_long_register(CpuState& env, const Instruction& in) noexcept {
  env.fpr[in.r1] = env.fpr[in.r2];
}

// The shift brings the left half down to a word and set_short_fpr puts it back on the left,
// keeping the right half of R1: 11111111'22222222 loaded over 33333333'44444444 gives
// 11111111'44444444.
void load_short_register(CpuState& env, const Instruction& in) noexcept {
  set_short_fpr(env, in.r1, env.fpr[in.r2] >> 32);
}

void load_long(CpuState& env, const Instruction& in) {
  env.fpr[in.r1] = load<uint64_t>(env, address2(env, in));
}

void load_short(CpuState& env, const Instruction& in) { set_short_fpr(env, in.r1, storage2<>(env, in)); }

void store_long(CpuState& env, const Instruction& in) {
  store<uint64_t>(env, address2(env, in), env.fpr[in.r1]);
}

void store_short(CpuState& env, const Instruction& in) {
  store<uint32_t>(env, address2(env, in), env.fpr[in.r1] >> 32);
}

// Among the rows with a storage operand, kNoStore marks the two that only read it; STD and STE
// write storage and go without.
constexpr std::array kOwnRows{
    row<load_long_register>(0x2800, "LDR", Format::kRR),
    row<load_short_register>(0x3800, "LER", Format::kRR),
    row<store_long>(0x6000, "STD", Format::kRX),
    row<load_long, kNoStore>(0x6800, "LD", Format::kRX),
    row<store_short>(0x7000, "STE", Format::kRX),
    row<load_short, kNoStore>(0x7800, "LE", Format::kRX),
};

}  // namespace

// The register file is indexed by register number, so `registers` must point at register 0 of 16
// words, not at R1. With R1=14 and R3=1, the words at offsets 0, 4, 8 and 12 go to 14, 15, 0 and
// 1.
void s370_lm(CpuState& env, const Instruction& in, uint32_t address, uint32_t* registers) {
  load_store_instructions::load_multiple_into<uint32_t, 0>(env, in, address, registers);
}

void s370_stm(CpuState& env, const Instruction& in, uint32_t address, const uint32_t* registers) {
  load_store_instructions::store_multiple_from<uint32_t, 0>(env, in, address, registers);
}

Rows load_store_rows() {
  // Static, so that a result referring to the joined array stays valid after the return.
  static constexpr auto kRows =
      executor::join(load_store_instructions::rows<S370Architecture>(), kOwnRows);
  return kRows;
}

}  // namespace tormel::engine::s370x
