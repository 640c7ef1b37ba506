#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

void load_register_wide(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = env.gpr[in.r2];
}

void load_halfword_immediate_wide(CpuState& env, const Instruction& in) noexcept {
  env.gpr[in.r1] = static_cast<int64_t>(in.i2);
}

// In the 24- and 31-bit modes only the right half of the register takes the address.
void load_address(CpuState& env, const Instruction& in) noexcept {
  const uint64_t address = address2(env, in);
  if (env.psw.addressing_mode() == AddressingMode::k64) {
    env.gpr[in.r1] = address;
  } else {
    env.set_low(in.r1, static_cast<uint32_t>(address));
  }
}

void load_wide(CpuState& env, const Instruction& in) {
  env.gpr[in.r1] = load<uint64_t>(env, address2(env, in));
}

void store_wide(CpuState& env, const Instruction& in) {
  store<uint64_t>(env, address2(env, in), env.gpr[in.r1]);
}

constexpr InstructionRow kRows[] = {
    row<load_address>(0x4100, "LA", Format::kRX),
    row<load_halfword_immediate_wide>(0xA709, "LGHI", Format::kRI),
    row<load_register_wide>(0xB904, "LGR", Format::kRRE),
    row<load_wide, kNoStore>(0xE304, "LG", Format::kRXY),
    row<store_wide>(0xE324, "STG", Format::kRXY),
};

}  // namespace

Rows load_store_rows() { return kRows; }

}  // namespace tormel::engine::s390x
