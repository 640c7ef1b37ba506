// Floating-point instructions that move bits whatever the radix, and those on the FPC register.

#include "engine/target/s370x/tcg/extension/families.h"
#include "engine/target/s370x/tcg/extension/fpc.h"
#include "engine/target/s370x/tcg/float_registers.h"

namespace tormel::engine::s370x::extension {
namespace {

template <int kWidth>
void load_zero(CpuState& env, const Instruction& in) noexcept {
  write_fpr<kWidth>(env, in.r1, 0);
}

// Only the sign bit can differ between source and result, and the condition code stays as it was.
// With the rule unchanged this is a plain move, which is how LXR uses it.
template <int kWidth, SignRule kRule>
void load_signed(CpuState& env, const Instruction& in) noexcept {
  write_fpr<kWidth>(env, in.r1, with_sign<kWidth>(read_fpr<kWidth>(env, in.r2), kRule));
}

void copy_sign(CpuState& env, const Instruction& in) noexcept {
  // The sign comes from r3 and the other bits from r2. Both are read before r1 is written, so r1
  // may name either of them.
  const SignRule rule = env.fpr[in.r3] >> 63 ? negative : positive;
  write_fpr<64>(env, in.r1, with_sign<64>(env.fpr[in.r2], rule));
}

// A short hexadecimal number becomes long by gaining zeros.
template <Place kPlace>
void load_lengthened(CpuState& env, const Instruction& in) {
  // The operand arrives in the low 32 bits; the shift puts it in the register's high word and
  // clears the low one.
  write_fpr<64>(env, in.r1, float2<32, kPlace>(env, in) << 32);
}

// Gives a register the same shape as a storage operand, so that one template serves SFPC and LFPC.
uint32_t register1(CpuState& env, const Instruction& in) noexcept { return env.gpr[in.r1]; }

void set_rounding(CpuState& env, uint32_t mode) {
  // The check comes before the write, so a refused mode leaves the FPC untouched.
  if (!rounding_of_fpc(mode)) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  env.fpc = (env.fpc & ~kFpcBinaryRounding) | mode;
}

// The mask decides what can be refused. With 0x03, an address of 6 becomes mode 2; with 0xFF, 8
// stays 8 and is a specification exception.
template <uint32_t kModeBits>
void set_rounding_mode(CpuState& env, const Instruction& in) {
  set_rounding(env, address2(env, in) & kModeBits);
}

template <auto kSource>
void set_fpc(CpuState& env, const Instruction& in) {
  const uint32_t value = kSource(env, in);
  if (value & kFpcReserved) tcg_program_interrupt_exit(ProgramCode::kSpecification);
  // Called for its check of the mode, since the next line replaces the whole register: a value of
  // 4 has no reserved bit but names no mode.
  set_rounding(env, value & kFpcBinaryRounding);
  env.fpc = value;
}

// The flags that were set stay set, and trap if the new masks enable them.
template <auto kSource>
void set_fpc_and_signal(CpuState& env, const Instruction& in) {
  // Must be saved first, because set_fpc overwrites the flags.
  const uint32_t flags = env.fpc & kFpcFlags;
  set_fpc<kSource>(env, in);
  env.fpc |= flags;
  // Both shifts bring their fields to the same bits of the low byte. A kept flag 00080000 and a
  // new mask 08000000 both become 08, so they trap, with the new FPC already in place.
  if (flags >> kFpcFlagShift & env.fpc >> kFpcMaskShift) s370_data_exception();
}

void extract_fpc(CpuState& env, const Instruction& in) noexcept { env.gpr[in.r1] = env.fpc; }

void store_fpc(CpuState& env, const Instruction& in) {
  store<uint32_t>(env, address2(env, in), env.fpc);
}

constexpr InstructionRow kRows[] = {
    row<load_lengthened<kRegister>, kNoStore>(0xB324, "LDER", Format::kRRE),
    row<load_lengthened<kStorage>, kNoStore>(0xED24, "LDE", Format::kRXE),
    row<load_signed<128, unchanged>, kFprPairR1 | kFprPairR2>(0xB365, "LXR", Format::kRRE),
    row<load_signed<64, positive>>(0xB370, "LPDFR", Format::kRRE),
    row<load_signed<64, negative>>(0xB371, "LNDFR", Format::kRRE),
    row<copy_sign>(0xB372, "CPSDR", Format::kRRF),
    row<load_signed<64, complemented>>(0xB373, "LCDFR", Format::kRRE),
    row<load_zero<32>>(0xB374, "LZER", Format::kRRE),
    row<load_zero<64>>(0xB375, "LZDR", Format::kRRE),
    row<load_zero<128>, kFprPairR1>(0xB376, "LZXR", Format::kRRE),

    row<set_rounding_mode<0x03>, kNoStore>(0xB299, "SRNM", Format::kS),
    row<set_rounding_mode<0xFF>, kNoStore>(0xB2B8, "SRNMB", Format::kS),
    row<store_fpc>(0xB29C, "STFPC", Format::kS),
    row<set_fpc<storage2<>>, kNoStore>(0xB29D, "LFPC", Format::kS),
    row<set_fpc_and_signal<storage2<>>, kNoStore>(0xB2BD, "LFAS", Format::kS),
    row<set_fpc<register1>, kNoStore>(0xB384, "SFPC", Format::kRRE),
    row<set_fpc_and_signal<register1>, kNoStore>(0xB385, "SFASR", Format::kRRE),
    row<extract_fpc>(0xB38C, "EFPC", Format::kRRE),
};

}  // namespace

Rows float_support_rows() { return kRows; }

}  // namespace tormel::engine::s370x::extension
