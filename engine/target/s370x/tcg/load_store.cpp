#include "engine/target/s370x/tcg/load_store.h"

#include "engine/target/s370x/tcg/instruction_families.h"

namespace tormel::engine::s370x {
namespace {

namespace shared = load_store_instructions;

constexpr auto load_address = shared::load_address<CpuState, Instruction>;
constexpr auto insert_character = shared::insert_character<CpuState, Instruction>;
constexpr auto move_immediate = shared::move_immediate<uint8_t, CpuState, Instruction>;
constexpr auto insert_characters_under_mask =
    shared::insert_characters_under_mask<0, CpuState, Instruction>;
constexpr auto store_characters_under_mask =
    shared::store_characters_under_mask<0, CpuState, Instruction>;
constexpr auto compare_characters_under_mask =
    shared::compare_characters_under_mask<0, CpuState, Instruction>;

constexpr auto load_multiple = shared::load_multiple<uint32_t, 0, CpuState, Instruction>;
constexpr auto store_multiple = shared::store_multiple<uint32_t, 0, CpuState, Instruction>;

// These only move bits, and accept all 16 floating-point registers.
void load_long_register(CpuState& env, const Instruction& in) noexcept {
  env.fpr[in.r1] = env.fpr[in.r2];
}

void load_short_register(CpuState& env, const Instruction& in) noexcept {
  set_short_fpr(env, in.r1, env.fpr[in.r2] >> 32);
}

void load_long(CpuState& env, const Instruction& in) {
  env.fpr[in.r1] = load<uint64_t>(env, address2(env, in));
}

void load_short(CpuState& env, const Instruction& in) { set_short_fpr(env, in.r1, word2(env, in)); }

void store_long(CpuState& env, const Instruction& in) {
  store<uint64_t>(env, address2(env, in), env.fpr[in.r1]);
}

void store_short(CpuState& env, const Instruction& in) {
  store<uint32_t>(env, address2(env, in), env.fpr[in.r1] >> 32);
}

constexpr InstructionRow kRows[] = {
    row<load_register<register2>>(0x1800, "LR", Format::kRR),
    row<load_register<halfword2>, kNoStore>(0x4800, "LH", Format::kRX),
    row<load_register<word2>, kNoStore>(0x5800, "L", Format::kRX),
    row<load_address>(0x4100, "LA", Format::kRX),
    row<insert_character, kNoStore>(0x4300, "IC", Format::kRX),
    row<store_register<uint8_t>>(0x4200, "STC", Format::kRX),
    row<store_register<uint16_t>>(0x4000, "STH", Format::kRX),
    row<store_register<uint32_t>>(0x5000, "ST", Format::kRX),
    row<move_immediate>(0x9200, "MVI", Format::kSI),
    row<store_multiple>(0x9000, "STM", Format::kRS),
    row<load_multiple, kNoStore>(0x9800, "LM", Format::kRS),
    row<compare_characters_under_mask, kNoStore>(0xBD00, "CLM", Format::kRS),
    row<store_characters_under_mask>(0xBE00, "STCM", Format::kRS),
    row<insert_characters_under_mask, kNoStore>(0xBF00, "ICM", Format::kRS),
    row<load_long_register>(0x2800, "LDR", Format::kRR),
    row<load_short_register>(0x3800, "LER", Format::kRR),
    row<store_long>(0x6000, "STD", Format::kRX),
    row<load_long, kNoStore>(0x6800, "LD", Format::kRX),
    row<store_short>(0x7000, "STE", Format::kRX),
    row<load_short, kNoStore>(0x7800, "LE", Format::kRX),
};

}  // namespace

void s370_lm(CpuState& env, const Instruction& in, uint32_t address, uint32_t* registers) {
  shared::load_multiple_into<uint32_t, 0>(env, in, address, registers);
}

void s370_stm(CpuState& env, const Instruction& in, uint32_t address, const uint32_t* registers) {
  shared::store_multiple_from<uint32_t, 0>(env, in, address, registers);
}

Rows load_store_rows() { return kRows; }

}  // namespace tormel::engine::s370x
