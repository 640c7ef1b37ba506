// Instructions on storage keys, address translation, the TLB and the prefix.

#include <atomic>
#include <cstring>

#include "engine/target/s390x/dat_control.h"
#include "engine/target/s390x/storage_keys.h"
#include "engine/target/s390x/tcg/control.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/interlocked_lock.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

using s370x::Access;

// The M3 field of SET STORAGE KEY EXTENDED.
constexpr uint8_t kSskeReferenceUnchanged = 0x4;  // MR
constexpr uint8_t kSskeChangeUnchanged = 0x2;     // MC
constexpr uint8_t kSskeMultipleBlock = 0x1;       // MB

// GR R1 of PERFORM FRAME MANAGEMENT FUNCTION.
constexpr uint64_t kPfmfReserved = 0xFFFC0101;
constexpr uint64_t kPfmfSetKey = 0x00020000;
constexpr uint64_t kPfmfClearFrame = 0x00010000;
constexpr unsigned kPfmfFrameSizeShift = 12;
constexpr uint64_t kPfmfReferenceUnchanged = 0x00000400;
constexpr uint64_t kPfmfChangeUnchanged = 0x00000200;
constexpr uint64_t kPfmfFrameSize4K = 0;
constexpr uint64_t kPfmfFrameSize1M = 1;

constexpr uint64_t kIdteClearingOnly = 0x800;  // GR R2 bit 52
constexpr uint64_t kIdteAdditionalEntries = 0x7FF;
constexpr uint64_t kIpteAdditionalEntries = 0xFF;  // GR R3 bits 56-63
// M4 of IPTE and IDTE: the program knows that no other processor has the translations buffered.
constexpr uint8_t kLocalClearing = 0x1;

constexpr unsigned kPageIndexShift = 12;
constexpr uint16_t kPageIndexMask = 0xFF;
constexpr uint16_t kTableIndexMask = 0x7FF;

constexpr uint64_t kPurgeRequest = 1;  // GR R2 bit 63 of COMPARE AND SWAP AND PURGE

constexpr ProgramCode kAletSpecification = static_cast<ProgramCode>(0x28);
constexpr ProgramCode kAlenTranslation = static_cast<ProgramCode>(0x29);

// Replaces the bits of a register that the addressing mode updates.
void set_address_register(CpuState& env, unsigned r, uint64_t address) {
  env.gpr[r] = (env.gpr[r] & ~env.address_mask) | (address & env.address_mask);
}

// The translations that map absolute storage in [first, end), with what they know of its keys.
TlbPurge frames(uint64_t first, uint64_t end) {
  return {.scope = TlbPurge::Scope::kFrames, .first = first, .last = end};
}

// The translations that a region-, segment- or page-table entry with an index in [first, last]
// may have formed; `shift` and `mask` pick the index out of an address.
TlbPurge table_indexes(unsigned shift, uint16_t mask, uint64_t first, uint64_t last) {
  return {.scope = TlbPurge::Scope::kIndexes,
          .tables = kMmuDatTables,
          .shift = static_cast<uint8_t>(shift),
          .mask = mask,
          .first = first,
          .last = last};
}

// The translations that were formed with an ASCE of the same table origin as `asce`: those of
// the tables whose control register holds one now, since a change of it purges them.
TlbPurge tables_of(const CpuState& env, uint64_t asce) {
  constexpr uint64_t kOrigin = ~uint64_t{0xFFF};
  const auto same = [&](unsigned cr) { return (env.cregs[cr] & kOrigin) == (asce & kOrigin); };
  uint8_t tables = 0;
  if (same(1)) tables |= mmu_bit(MmuIndex::kPrimary) | mmu_bit(MmuIndex::kPrimaryKeyed);
  if (same(7)) tables |= mmu_bit(MmuIndex::kSecondary) | mmu_bit(MmuIndex::kSecondaryKeyed);
  if (same(13)) tables |= mmu_bit(MmuIndex::kHome) | mmu_bit(MmuIndex::kHomeKeyed);
  return {.scope = TlbPurge::Scope::kTables, .tables = tables};
}

// The absolute address of the frame whose real address is in R2.
uint64_t keyed_frame(const CpuState& env, uint64_t real) {
  const uint64_t absolute = s390_real_to_absolute(env, env.wrap(real) & kPageMask);
  if (!s390_has_key(env, absolute)) tcg_program_interrupt_exit(ProgramCode::kAddressing);
  return absolute;
}

struct KeyChange {
  bool reference_unchanged = false;
  bool change_unchanged = false;
  bool conditional() const { return reference_unchanged || change_unchanged; }
};

// Sets the key of one frame, leaving the R and C bits that `how` keeps. A conditional change
// that would alter nothing is not made. Returns whether the key changed, and the key before.
bool set_frame_key(CpuState& env, uint64_t frame, uint8_t key_byte, KeyChange how,
                   uint8_t& before) {
  before = s390_get_key(env, frame);
  uint8_t kept = 0;
  if (how.reference_unchanged) kept |= s370x::kKeyReference;
  if (how.change_unchanged) kept |= s370x::kKeyChange;
  const uint8_t wanted = (key_byte & ~kept) | (before & kept);
  if (how.conditional() && wanted == before) return false;
  s390_set_key(env, frame, wanted);
  return wanted != before;
}

void set_storage_key_extended(CpuState& env, const Instruction& in) {
  const uint8_t m3 = in.r3;
  const KeyChange how{.reference_unchanged = (m3 & kSskeReferenceUnchanged) != 0,
                      .change_unchanged = (m3 & kSskeChangeUnchanged) != 0};
  const uint8_t key_byte = env.gpr[in.r1] & s370x::kKeyBits;
  uint64_t frame = keyed_frame(env, env.gpr[in.r2]);
  const uint64_t end =
      m3 & kSskeMultipleBlock ? (frame | (kLargeFrameSize - 1)) + 1 : frame + kKeyBlockSize;
  bool changed = false;
  uint8_t before = 0;
  const uint64_t first = frame;
  for (; frame < end && s390_has_key(env, frame); frame += kKeyBlockSize) {
    changed |= set_frame_key(env, frame, key_byte, how, before);
  }
  if (how.conditional()) {
    env.gpr[in.r1] = (env.gpr[in.r1] & ~uint64_t{0xFF00}) | uint64_t{before} << 8;
    env.cc.set(changed ? 1 : 0);
  }
  if (m3 & kSskeMultipleBlock) {
    set_address_register(env, in.r2, s390_absolute_to_real(env, frame));
  }
  // TLB entries stand for access rights and for recording already done.
  if (changed) s390_purge_every_tlb(env, frames(first, frame));
}

void insert_storage_key_extended(CpuState& env, const Instruction& in) {
  const uint8_t key = s390_get_key(env, keyed_frame(env, env.gpr[in.r2]));
  env.gpr[in.r1] = (env.gpr[in.r1] & ~uint64_t{0xFF}) | (key & s370x::kKeyBits);
}

void reset_reference_bit_extended(CpuState& env, const Instruction& in) {
  const uint64_t frame = keyed_frame(env, env.gpr[in.r2]);
  const unsigned code = s390_reset_reference(env, frame);
  // The next access must miss every TLB to set the bit again.
  if (code & 2) s390_purge_every_tlb(env, frames(frame, frame + kKeyBlockSize));
  env.cc.set(code);
}

void perform_frame_management(CpuState& env, const Instruction& in) {
  const uint64_t controls = env.low(in.r1);
  const uint64_t size = controls >> kPfmfFrameSizeShift & 7;
  if ((controls & kPfmfReserved) || (size != kPfmfFrameSize4K && size != kPfmfFrameSize1M)) {
    tcg_program_interrupt_exit(ProgramCode::kSpecification);
  }
  const uint64_t address = env.wrap(env.gpr[in.r2]);
  uint64_t first = 0;
  uint64_t end = 0;
  if (size == kPfmfFrameSize4K) {
    first = s390_real_to_absolute(env, address & kPageMask);
    end = first + kKeyBlockSize;
  } else {
    // A large frame is named by its absolute address.
    first = address & ~(kLargeFrameSize - 1);
    end = first + kLargeFrameSize;
  }
  if (!s390_has_key(env, end - 1)) tcg_program_interrupt_exit(ProgramCode::kAddressing);
  const KeyChange how{.reference_unchanged = (controls & kPfmfReferenceUnchanged) != 0,
                      .change_unchanged = (controls & kPfmfChangeUnchanged) != 0};
  bool changed = false;
  for (uint64_t frame = first; frame < end; frame += kKeyBlockSize) {
    if (controls & kPfmfSetKey) {
      uint8_t before = 0;
      changed |= set_frame_key(env, frame, controls & s370x::kKeyBits, how, before);
    }
    if (controls & kPfmfClearFrame) std::memset(&env.storage[frame], 0, kKeyBlockSize);
  }
  if (size == kPfmfFrameSize1M) set_address_register(env, in.r2, end);
  if (changed) s390_purge_every_tlb(env, frames(first, end));
}

// Purges for IPTE and IDTE: with the local-clearing control, this processor's TLB alone.
void purge_for_invalidation(CpuState& env, const Instruction& in, const TlbPurge& purge) {
  if (in.m4 & kLocalClearing) return purge_own_tlb(env, purge);
  s390_purge_every_tlb(env, purge);
}

// With R3 the range form: the count in R3 names entries after the first. R2's page index and the
// count follow the progress, so the count is all ones once every entry is invalid.
void invalidate_page_table_entry(CpuState& env, const Instruction& in) {
  const unsigned first = env.gpr[in.r2] >> kPageIndexShift & kPageIndexMask;
  const unsigned additional = in.r3 != 0 ? env.gpr[in.r3] & kIpteAdditionalEntries : 0;
  unsigned invalidated = 0;
  const ProgramCode code =
      s390_invalidate_page_entries(env, env.gpr[in.r1], first, additional, invalidated);
  // The page table may serve more than one segment: every page of its indexes goes. An
  // exception partway leaves invalid entries that must not stay buffered.
  if (invalidated != 0) {
    purge_for_invalidation(
        env, in, table_indexes(kPageIndexShift, kPageIndexMask, first, first + invalidated - 1));
  }
  if (in.r3 != 0) {
    constexpr uint64_t kPageIndex = uint64_t{kPageIndexMask} << kPageIndexShift;
    const uint64_t next = uint64_t{first + invalidated} << kPageIndexShift & kPageIndex;
    env.gpr[in.r2] = (env.gpr[in.r2] & ~kPageIndex) | next;
    env.gpr[in.r3] = (env.gpr[in.r3] & ~kIpteAdditionalEntries) |
                     ((additional - invalidated) & kIpteAdditionalEntries);
  }
  if (code != ProgramCode::kNone) tcg_program_interrupt_exit(code);
}

void invalidate_dat_table_entry(CpuState& env, const Instruction& in) {
  const uint64_t operation = env.gpr[in.r2];
  if (operation & kIdteClearingOnly) {
    // R3 names the ASCE whose translations go; without one, all go.
    return purge_for_invalidation(env, in,
                                  in.r3 != 0 ? tables_of(env, env.gpr[in.r3]) : TlbPurge{});
  }
  const uint64_t designation = env.gpr[in.r1];
  const unsigned additional = operation & kIdteAdditionalEntries;
  unsigned invalidated = 0;
  const ProgramCode code =
      s390_invalidate_table_entries(env, designation, operation, additional, invalidated);
  // As for IPTE, every address that the invalidated entries' indexes select, at any higher level,
  // before an exception partway is taken.
  if (invalidated != 0) {
    const unsigned shift = s390_table_index_shift(designation);
    const uint64_t first = operation >> shift & kTableIndexMask;
    purge_for_invalidation(env, in,
                           table_indexes(shift, kTableIndexMask, first, first + invalidated - 1));
  }
  if (code != ProgramCode::kNone) tcg_program_interrupt_exit(code);
}

void purge_tlb(CpuState& env, const Instruction&) { dat_generation_bump(env); }

// COMPARE AND SWAP AND PURGE on a word (CSP) or doubleword (CSPG): R1 holds the compare value,
// R1 + 1 the replacement, R2 the operand's address and the purge request.
template <std::unsigned_integral T>
void compare_and_swap_and_purge(CpuState& env, const Instruction& in) {
  const uint64_t address = env.wrap(env.gpr[in.r2] & ~uint64_t{sizeof(T) - 1});
  const TargetField field = target_field(env, address, sizeof(T));
  // Storage holds big-endian values, so the comparison is made on their storage forms.
  const auto storage_form = [](T value) {
    T form;
    store_be(reinterpret_cast<uint8_t*>(&form), value);
    return form;
  };
  T expected = storage_form(static_cast<T>(env.gpr[in.r1]));
  std::atomic_ref<T> operand(*reinterpret_cast<T*>(field.contiguous()));
  bool swapped = false;
  {
    const InterlockedLock lock(field.contiguous());
    swapped =
        operand.compare_exchange_strong(expected, storage_form(static_cast<T>(env.gpr[in.r1 + 1])));
  }
  if (!swapped) {
    const T current = load_be<T>(reinterpret_cast<const uint8_t*>(&expected));
    if constexpr (sizeof(T) == 4) {
      env.set_low(in.r1, current);
    } else {
      env.gpr[in.r1] = current;
    }
    return env.cc.set(1);
  }
  if (env.gpr[in.r2] & kPurgeRequest) s390_purge_every_tlb(env);
  env.cc.set(0);
}

// The space that LOAD REAL ADDRESS translates in: the one of the PSW's address-space control,
// whether DAT is on or not.
void translation_space(const CpuState& env, uint8_t base, uint64_t& asce, AddressSpace& space) {
  switch ((env.psw.mask & kPswAddressSpace) >> kPswAddressSpaceShift) {
    case 0:
      space = AddressSpace::kPrimary;
      asce = env.cregs[1];
      return;
    case 1: {
      const uint32_t alet = base == kZeroRegister ? 0 : env.aregs[base];
      if (alet > 1) {
        tcg_program_interrupt_exit(alet >> 25 != 0 ? kAletSpecification : kAlenTranslation);
      }
      space = AddressSpace::kAccessRegister;
      asce = env.cregs[alet == 0 ? 1 : 7];
      return;
    }
    case 2:
      space = AddressSpace::kSecondary;
      asce = env.cregs[7];
      return;
    default:
      space = AddressSpace::kHome;
      asce = env.cregs[13];
      return;
  }
}

// LRA and LRAY give 32 bits outside the 64-bit mode, LRAG always 64.
template <bool k64>
void load_real_address(CpuState& env, const Instruction& in) {
  uint64_t asce = 0;
  AddressSpace space = AddressSpace::kPrimary;
  translation_space(env, in.b2, asce, space);
  ConditionResult result;
  const ProgramCode code = s390_load_real_address(env, asce, space, address2(env, in), result);
  if (code != ProgramCode::kNone) tcg_program_interrupt_exit(code);
  if (result.cc == 3 || (!k64 && env.psw.addressing_mode() != AddressingMode::k64)) {
    if (result.value >> 31 != 0 && result.cc != 3) {
      tcg_program_interrupt_exit(ProgramCode::kSpecialOperation);
    }
    env.set_low(in.r1, static_cast<uint32_t>(result.value));
  } else {
    env.gpr[in.r1] = result.value;
  }
  env.cc.set(result.cc);
}

void test_protection(CpuState& env, const Instruction& in) {
  const uint64_t address = address1(env, in);
  const uint8_t key = address2(env, in) >> 4 & 0xF;
  uint64_t asce = 0;
  AddressSpace space = AddressSpace::kPrimary;
  const bool translated = env.psw.has(kPswDat);
  if (translated) translation_space(env, in.b1, asce, space);
  ConditionResult result;
  const ProgramCode code =
      s390_test_protection(env, translated ? &asce : nullptr, address, key, result);
  if (code != ProgramCode::kNone) tcg_program_interrupt_exit(code);
  env.cc.set(result.cc);
}

void test_block(CpuState& env, const Instruction& in) {
  const uint64_t real = env.wrap(env.gpr[in.r2]) & kPageMask;
  if (s390_low_address_protected(env, real)) {
    env.translation_exception_id = real;
    tcg_program_interrupt_exit(ProgramCode::kProtection);
  }
  const uint64_t absolute = keyed_frame(env, real);
  std::memset(&env.storage[absolute], 0, kKeyBlockSize);
  env.cc.set(0);
}

void set_prefix(CpuState& env, const Instruction& in) {
  const uint32_t operand = load_aligned<uint32_t>(env, address2(env, in));
  if (const ProgramCode code = s390_set_prefix(env, operand); code != ProgramCode::kNone) {
    tcg_program_interrupt_exit(code);
  }
  // Any page may be mapped to one of the real frames that trade places.
  dat_generation_bump(env);
}

void store_prefix(CpuState& env, const Instruction& in) {
  store_aligned<uint32_t>(env, address2(env, in), env.prefix);
}

// LOAD and STORE USING REAL ADDRESS: R2 holds the real address, which key-controlled protection
// does not guard; low-address protection still does.
constexpr AccessPath kRealPath{.space = OperandSpace::kReal, .key = 0};

template <typename T>
void load_using_real_address(CpuState& env, const Instruction& in) {
  const uint64_t address = require_aligned(env.wrap(env.gpr[in.r2]), sizeof(T));
  const SourceField field = source_field(env, kRealPath, address, sizeof(T));
  const T value = load_be<T>(field.contiguous());
  if constexpr (sizeof(T) == 4) {
    env.set_low(in.r1, value);
  } else {
    env.gpr[in.r1] = value;
  }
}

template <typename T>
void store_using_real_address(CpuState& env, const Instruction& in) {
  const uint64_t address = require_aligned(env.wrap(env.gpr[in.r2]), sizeof(T));
  const TargetField field = target_field(env, kRealPath, address, sizeof(T));
  store_be<T>(field.contiguous(), static_cast<T>(env.gpr[in.r1]));
}

constexpr InstructionRow kRows[] = {
    row<load_real_address<false>, kPrivileged>(0xB100, "LRA", Format::kRX),
    row<purge_tlb, kPrivileged>(0xB20D, "PTLB", Format::kS),
    row<set_prefix, kPrivileged>(0xB210, "SPX", Format::kS),
    row<store_prefix, kPrivileged>(0xB211, "STPX", Format::kS),
    row<invalidate_page_table_entry, kPrivileged>(0xB221, "IPTE", Format::kRRF),
    row<insert_storage_key_extended, kPrivileged>(0xB229, "ISKE", Format::kRRE),
    row<reset_reference_bit_extended, kPrivileged>(0xB22A, "RRBE", Format::kRRE),
    row<set_storage_key_extended, kPrivileged>(0xB22B, "SSKE", Format::kRRF),
    row<test_block, kPrivileged>(0xB22C, "TB", Format::kRRE),
    row<store_using_real_address<uint32_t>, kPrivileged>(0xB246, "STURA", Format::kRRE),
    row<load_using_real_address<uint32_t>, kPrivileged>(0xB24B, "LURA", Format::kRRE),
    row<compare_and_swap_and_purge<uint32_t>, kPrivileged | kEvenR1>(0xB250, "CSP", Format::kRRE),
    row<load_using_real_address<uint64_t>, kPrivileged>(0xB905, "LURAG", Format::kRRE),
    row<store_using_real_address<uint64_t>, kPrivileged>(0xB925, "STURG", Format::kRRE),
    row<compare_and_swap_and_purge<uint64_t>, kPrivileged | kEvenR1>(0xB98A, "CSPG", Format::kRRE),
    row<invalidate_dat_table_entry, kPrivileged>(0xB98E, "IDTE", Format::kRRF),
    row<perform_frame_management, kPrivileged>(0xB9AF, "PFMF", Format::kRRE),
    row<load_real_address<true>, kPrivileged>(0xE303, "LRAG", Format::kRXY),
    row<load_real_address<false>, kPrivileged>(0xE313, "LRAY", Format::kRXY),
    row<test_protection, kPrivileged>(0xE501, "TPROT", Format::kSSE),
};

}  // namespace

Rows storage_control_rows() { return kRows; }

}  // namespace tormel::engine::s390x
