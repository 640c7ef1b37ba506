// Floating-point instructions that move bits whatever the radix, and those on the FPC register.

#include <cstdint>

#include "engine/target/s370x/tcg/extension/fpc.h"
#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

using s370x::extension::kFpcBinaryRounding;
using s370x::extension::kFpcReserved;
using s370x::extension::rounding_of_fpc;

// Without the AFP-register control (CR0 bit 45) only registers 0, 2, 4 and 6 exist, and neither
// the FPC instructions nor the newer sign and transfer instructions.
constexpr uint64_t kCr0AfpRegisters = uint64_t{1} << (63 - 45);
constexpr uint8_t kDxcAfpRegister = 1;
constexpr uint8_t kDxcBfpInstruction = 2;

bool afp_enabled(const CpuState& env) { return (env.cregs[0] & kCr0AfpRegisters) != 0; }

// The code goes into the assigned locations now: the program interruption that follows leaves them
// as they are. With the AFP-register control off, the FPC register does not receive it.
void require_afp(CpuState& env, uint8_t dxc) {
  if (afp_enabled(env)) return;
  lowcore::write(env, lowcore::kDataExceptionCode, dxc);
  tcg_program_interrupt_exit(ProgramCode::kData);
}

template <auto... kFields>
void require_registers(CpuState& env, const Instruction& in) {
  // Registers 0, 2, 4 and 6 have bits 8 and 1 clear.
  if ((((in.*kFields) | ...) & 9) != 0) require_afp(env, kDxcAfpRegister);
}

constexpr auto kR1 = &Instruction::r1;
constexpr auto kR2 = &Instruction::r2;
constexpr auto kR3 = &Instruction::r3;

void set_short(CpuState& env, unsigned r, uint32_t value) {
  env.fpr[r] = uint64_t{value} << 32 | static_cast<uint32_t>(env.fpr[r]);
}

void load_long_register(CpuState& env, const Instruction& in) {
  require_registers<kR1, kR2>(env, in);
  env.fpr[in.r1] = env.fpr[in.r2];
}

void load_short_register(CpuState& env, const Instruction& in) {
  require_registers<kR1, kR2>(env, in);
  set_short(env, in.r1, env.fpr[in.r2] >> 32);
}

void load_long(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  env.fpr[in.r1] = load<uint64_t>(env, address2(env, in));
}

void load_short(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  set_short(env, in.r1, load<uint32_t>(env, address2(env, in)));
}

void store_long(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  store<uint64_t>(env, address2(env, in), env.fpr[in.r1]);
}

void store_short(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  store<uint32_t>(env, address2(env, in), env.fpr[in.r1] >> 32);
}

void load_zero_short(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  set_short(env, in.r1, 0);
}

void load_zero_long(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  env.fpr[in.r1] = 0;
}

// An extended operand lies in registers r and r + 2; the row checks that r names a pair.
void load_zero_extended(CpuState& env, const Instruction& in) {
  require_registers<kR1>(env, in);
  env.fpr[in.r1] = 0;
  env.fpr[in.r1 + 2] = 0;
}

constexpr uint64_t kSign = uint64_t{1} << 63;

// LOAD POSITIVE, NEGATIVE and COMPLEMENT of a long operand, whatever its radix: the sign bit is
// cleared, set or inverted.
template <uint64_t kClear, uint64_t kFlip>
void load_with_sign(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcAfpRegister);
  env.fpr[in.r1] = (env.fpr[in.r2] & ~kClear) ^ kFlip;
}

// COPY SIGN: R2 with the sign of R3.
void copy_sign(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcAfpRegister);
  env.fpr[in.r1] = (env.fpr[in.r2] & ~kSign) | (env.fpr[in.r3] & kSign);
}

void load_fpr_from_gr(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcAfpRegister);
  env.fpr[in.r1] = env.gpr[in.r2];
}

void load_gr_from_fpr(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcAfpRegister);
  env.gpr[in.r1] = env.fpr[in.r2];
}

void set_rounding(CpuState& env, uint64_t mode) {
  if (!rounding_of_fpc(mode)) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  env.fpc = (env.fpc & ~kFpcBinaryRounding) | static_cast<uint32_t>(mode);
}

// SET ROUNDING MODE takes two bits of its address, SET BFP ROUNDING MODE three; the bits left of
// them up to bit 55 must be zero for the latter, which the mode check catches.
template <uint64_t kModeBits>
void set_rounding_mode(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcBfpInstruction);
  set_rounding(env, address2(env, in) & kModeBits);
}

void set_fpc_to(CpuState& env, uint32_t value) {
  if (value & kFpcReserved) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  set_rounding(env, value & kFpcBinaryRounding);
  env.fpc = value;
}

void set_fpc(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcBfpInstruction);
  set_fpc_to(env, env.low(in.r1));
}

void load_fpc(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcBfpInstruction);
  set_fpc_to(env, load<uint32_t>(env, address2(env, in)));
}

void extract_fpc(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcBfpInstruction);
  env.set_low(in.r1, env.fpc);
}

void store_fpc(CpuState& env, const Instruction& in) {
  require_afp(env, kDxcBfpInstruction);
  store<uint32_t>(env, address2(env, in), env.fpc);
}

constexpr InstructionRow kRows[] = {
    row<load_long_register, kNoStore>(0x2800, "LDR", Format::kRR),
    row<load_short_register, kNoStore>(0x3800, "LER", Format::kRR),
    row<store_long>(0x6000, "STD", Format::kRX),
    row<store_long>(0xED67, "STDY", Format::kRXY),
    row<load_long, kNoStore>(0x6800, "LD", Format::kRX),
    row<load_long, kNoStore>(0xED65, "LDY", Format::kRXY),
    row<store_short>(0x7000, "STE", Format::kRX),
    row<store_short>(0xED66, "STEY", Format::kRXY),
    row<load_short, kNoStore>(0x7800, "LE", Format::kRX),
    row<load_short, kNoStore>(0xED64, "LEY", Format::kRXY),
    row<load_zero_short, kNoStore>(0xB374, "LZER", Format::kRRE),
    row<load_zero_long, kNoStore>(0xB375, "LZDR", Format::kRRE),
    row<load_zero_extended, kFprPairR1 | kNoStore>(0xB376, "LZXR", Format::kRRE),
    row<load_with_sign<kSign, 0>, kNoStore>(0xB370, "LPDFR", Format::kRRE),
    row<load_with_sign<0, kSign>, kNoStore>(0xB373, "LCDFR", Format::kRRE),
    row<load_with_sign<kSign, kSign>, kNoStore>(0xB371, "LNDFR", Format::kRRE),
    row<copy_sign, kNoStore>(0xB372, "CPSDR", Format::kRRF),
    row<load_fpr_from_gr, kNoStore>(0xB3C1, "LDGR", Format::kRRE),
    row<load_gr_from_fpr, kNoStore>(0xB3CD, "LGDR", Format::kRRE),

    row<set_rounding_mode<0x03>, kNoStore>(0xB299, "SRNM", Format::kS),
    row<set_rounding_mode<0xFF>, kNoStore>(0xB2B8, "SRNMB", Format::kS),
    row<store_fpc>(0xB29C, "STFPC", Format::kS),
    row<load_fpc, kNoStore>(0xB29D, "LFPC", Format::kS),
    row<set_fpc, kNoStore>(0xB384, "SFPC", Format::kRRE),
    row<extract_fpc, kNoStore>(0xB38C, "EFPC", Format::kRRE),
};

}  // namespace

Rows float_register_rows() { return kRows; }

}  // namespace tormel::engine::s390x
