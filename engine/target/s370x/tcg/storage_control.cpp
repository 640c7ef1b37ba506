// Instructions on storage keys, address translation and the prefix.

#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/tcg/instruction_families.h"
#include "engine/target/s370x/tcg/operands.h"

namespace tormel::engine::s370x {
namespace {

// Keeps a prefix on a page boundary within 24 bits: an operand of FF003FFF becomes 00003000.
constexpr uint32_t kPrefixMask = kAddressMask24 & kPageMask;

// The absolute address of a real one whose storage key is wanted.
uint32_t keyed_address(const CpuState& env, uint32_t real_address) {
  // Prefixing comes first because keys belong to absolute storage. An address without a key ends
  // the instruction here, so callers can use the result unchecked.
  const uint32_t absolute = s370_apply_prefix(env, real_address);
  if (!s370_has_key(env, absolute)) tcg_program_interrupt_exit(ProgramCode::kAddressing);
  return absolute;
}

uint32_t keyed_address_in_r2(const CpuState& env, const Instruction& in) {
  // Alignment is tested on the register before the high byte is dropped: 1004 is refused, while
  // FF001FF0 passes and selects the key of the block at 1800.
  return keyed_address(env, require_aligned(env.gpr[in.r2], 16) & kAddressMask24);
}

void s370_ssk(CpuState& env, const Instruction& in) {
  const uint8_t key_byte = env.gpr[in.r1] & kKeyBits;
  // s370_set_key hands back the key it replaced. Setting the same key again therefore leaves the
  // cached translations usable.
  if (s370_set_key(env, keyed_address_in_r2(env, in), key_byte) != key_byte) {
    s370_dat_generation_bump(env);
  }
}

void s370_isk(CpuState& env, const Instruction& in) {
  // Outside EC mode the reference and change bits are hidden: a key of 96 is inserted as 90, in EC
  // mode as 96.
  const uint8_t visible = env.ec_mode ? kKeyBits : kKeyAccessControl | kKeyFetchProtection;
  insert_low_byte(env, in.r1, s370_get_key(env, keyed_address_in_r2(env, in)) & visible);
}

void rrbe(CpuState& env, const Instruction& in) {
  const uint8_t before = s370_reset_reference(env, keyed_address(env, address2(env, in)));
  // The next access must miss the TLB to set the bit again.
  if (before & kKeyReference) s370_dat_generation_bump(env);
  // The two bits become the condition code as they were before the reset: key 16 has both on, 06
  // >> 1 gives 3, and the key is left as 12.
  env.cc.set((before & (kKeyReference | kKeyChange)) >> 1);
}

void lra(CpuState& env, const Instruction& in) {
  const uint32_t address = address2(env, in);
  const DatWalk walk = s370_dat_walk(env, address);
  switch (walk.detail) {
    case WalkDetail::kNone:
      // A walk can fail with no detail but a program code; that interrupts before the register or
      // the condition code changes.
      if (walk.code != ProgramCode::kNone) tcg_program_interrupt_exit(walk.code);
      env.gpr[in.r1] = walk.real_page | address % kPageSize;
      break;
    case WalkDetail::kSegmentInvalid:
    case WalkDetail::kPageInvalid:
      // For an invalid entry the program receives the address of the entry itself, not a
      // translation.
      env.gpr[in.r1] = walk.entry_address;
      break;
    case WalkDetail::kLengthExceeded:
      // The register keeps its old value; the condition code alone tells the outcome.
      break;
  }
  // The enumerators of WalkDetail double as condition codes, so their values must not be
  // rearranged.
  env.cc.set(static_cast<unsigned>(walk.detail));
}

void ptlb(CpuState& env, const Instruction&) { s370_dat_generation_bump(env); }

void spx(CpuState& env, const Instruction& in) {
  const uint32_t prefix = load_aligned<uint32_t>(env, address2(env, in)) & kPrefixMask;
  // Loading the present prefix again changes no mapping, so it skips the generation bump.
  if (prefix == env.prefix) return;
  // Must precede the assignment, so that a refused prefix leaves the old one in force.
  if (!s370_page_valid(env, prefix)) tcg_program_interrupt_exit(ProgramCode::kAddressing);
  env.prefix = prefix;
  // Any virtual page may be mapped to one of the real pages that change places.
  s370_dat_generation_bump(env);
}

void stpx(CpuState& env, const Instruction& in) {
  store_aligned<uint32_t>(env, address2(env, in), env.prefix);
}

constexpr InstructionRow kRows[] = {
    row<s370_ssk, kPrivileged>(0x0800, "SSK", Format::kRR),
    row<s370_isk, kPrivileged>(0x0900, "ISK", Format::kRR),
    row<lra, kPrivileged>(0xB100, "LRA", Format::kRX),
    row<ptlb, kPrivileged>(0xB20D, "PTLB", Format::kS),
    row<spx, kPrivileged>(0xB210, "SPX", Format::kS),
    row<stpx, kPrivileged>(0xB211, "STPX", Format::kS),
    row<rrbe, kPrivileged>(0xB213, "RRB", Format::kS),
};

}  // namespace

Rows storage_control_rows() { return kRows; }

}  // namespace tormel::engine::s370x
