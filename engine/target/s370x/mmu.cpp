/*
 * Turns the address a program uses into an absolute one and caches the result for the fast path.
 * `s390_cpu_tlb_fill` calls `s370_mmu_translate`, which walks the tables if DAT is on; `translate`
 * then applies the prefix, checks that the page exists and checks the storage key. A failure
 * travels back as a program code and becomes an exception only in the fill. Cached entries depend
 * on the PSW, the prefix and the tables, so the last two functions have to run after such changes.
 */
#include "engine/target/s370x/mmu.h"

#include <optional>

#include "engine/platform/byte_order.h"
#include "engine/platform/trace.h"
#include "engine/target/s370x/per.h"

namespace tormel::engine::s370x {
namespace {

// Of the four values of this field only binary 10 is accepted: a CR0 of 0x400000 or 0xC00000 ends
// the walk with a translation-specification exception.
constexpr uint32_t kCr0PageSize = word_bit(8) | word_bit(9);
constexpr uint32_t kCr0PageSize4K = word_bit(8);
constexpr uint32_t kCr0SegmentSize1M = word_bit(11);
constexpr uint32_t kCr0SegmentSizeInvalid = word_bit(12);
constexpr uint32_t kCr1SegmentTableOrigin = 0x00FFFFC0;
constexpr unsigned kCr1SegmentTableLengthShift = 24;

constexpr uint32_t kSegmentEntryOrigin = 0x00FFFFF8;
constexpr unsigned kSegmentEntryLengthShift = 28;
constexpr uint32_t kSegmentEntryInvalid = 0x1;
constexpr unsigned kPageEntryFrameShift = 4;
constexpr uint16_t kPageEntryInvalid = 0x8;

constexpr uint32_t kLowAddressLimit = 512;
constexpr uint64_t kDatGenerationStep = uint64_t{1} << 32;

// The table indexes of a virtual address, and the table lengths they need. Both lengths count
// sixteenths of a full table, less one.
struct TableIndexes {
  uint32_t segment;
  uint32_t page;
  uint32_t segment_table_length;
  uint32_t page_table_length;
};

TableIndexes split_address(uint32_t address, bool megabyte_segments) {
  const uint32_t page_number = (address & kAddressMask24) / kPageSize;
  // A 24-bit address reaches at most 16 segments of 1 MB, which even the shortest segment table
  // holds, hence the 0. Address 0x1F000 is page 31: here that is segment 0, page 31, needing
  // length 31 / 16 = 1; with 64 KB segments it is segment 1, page 15, needing length 15.
  if (megabyte_segments) return {page_number / 256, page_number % 256, 0, page_number % 256 / 16};
  return {page_number / 16, page_number % 16, page_number / 256, page_number % 16};
}

template <typename Entry>
std::optional<Entry> read_table_entry(const CpuState& env, uint32_t absolute) {
  if (absolute + sizeof(Entry) > env.storage.size()) return std::nullopt;
  return load_be<Entry>(&env.storage[absolute]);
}

// The part of a translation that follows DAT; `logical` is the address that the program used.
Translation translate(CpuState& env, uint32_t logical, uint32_t real, Access access, uint8_t key) {
  Translation result{.absolute = s370_apply_prefix(env, real)};
  if (!s370_page_valid(env, result.absolute & kPageMask)) return {ProgramCode::kAddressing};
  // Only the first 512 bytes are protected, but a cached entry covers more. Stores to page zero
  // are therefore not offered for reuse, so that each comes back through the check.
  if ((env.cregs[0] & kCr0LowAddressProtection) && logical < kPageSize) result.reuse.store = false;
  result.code = s370_key_access(env, result.absolute, access, result.reuse, key);
  return result;
}

bool low_address_protected(const CpuState& env, uint32_t address, Access access) {
  return access == Access::kStore && address < kLowAddressLimit &&
         (env.cregs[0] & kCr0LowAddressProtection);
}

}  // namespace

uint32_t s370_apply_prefix(const CpuState& env, uint32_t real_address) {
  const uint32_t page = real_address & kPageMask;
  // Swaps page zero with the prefix page: with prefix 0x5000, real 0x80 becomes 0x5080 and real
  // 0x5080 becomes 0x80. The XOR relies on a prefix that is a multiple of the page size.
  return page == 0 || page == env.prefix ? real_address ^ env.prefix : real_address;
}

bool s370_page_valid(const CpuState& env, uint32_t absolute_page) {
  // The sum is taken in 64 bits because the last page of the 32-bit range would wrap to 0 and
  // pass.
  return uint64_t{absolute_page} + kPageSize <= env.storage.size();
}

DatWalk s370_dat_walk(const CpuState& env, uint32_t virtual_address) {
  const uint32_t cr0 = env.cregs[0];
  const uint32_t cr1 = env.cregs[1];
  if ((cr0 & (kCr0PageSize | kCr0SegmentSizeInvalid)) != kCr0PageSize4K) {
    return {ProgramCode::kTranslationSpecification};
  }
  const TableIndexes index = split_address(virtual_address, cr0 & kCr0SegmentSize1M);
  // Address 0x100000 is in segment 16 and needs length 1; a table of length 0 ends at segment 15.
  // No entry has been read yet, so no entry address is reported.
  if (cr1 >> kCr1SegmentTableLengthShift < index.segment_table_length) {
    return {ProgramCode::kSegmentTranslation, WalkDetail::kLengthExceeded};
  }

  // Table origins are real addresses, so both fetches go through the prefix, and the entry address
  // reported is absolute.
  uint32_t address = s370_apply_prefix(env, (cr1 & kCr1SegmentTableOrigin) + 4 * index.segment);
  const auto segment = read_table_entry<uint32_t>(env, address);
  if (!segment) return {ProgramCode::kAddressing};
  if (*segment & kSegmentEntryInvalid) {
    return {ProgramCode::kSegmentTranslation, WalkDetail::kSegmentInvalid, 0, address};
  }
  if (*segment >> kSegmentEntryLengthShift < index.page_table_length) {
    return {ProgramCode::kPageTranslation, WalkDetail::kLengthExceeded, 0, address};
  }

  address = s370_apply_prefix(env, (*segment & kSegmentEntryOrigin) + 2 * index.page);
  const auto page = read_table_entry<uint16_t>(env, address);
  if (!page) return {ProgramCode::kAddressing};
  if (*page & kPageEntryInvalid) {
    return {ProgramCode::kPageTranslation, WalkDetail::kPageInvalid, 0, address};
  }
  // Entry 0x0050 gives frame 5, real page 0x5000. Whether storage exists there is left to the
  // caller.
  return {.real_page = (*page >> kPageEntryFrameShift) * kPageSize, .entry_address = address};
}

Translation s370_real_translate(CpuState& env, uint32_t address, Access access, uint8_t key) {
  if (low_address_protected(env, address, access)) return {ProgramCode::kProtection};
  return translate(env, address, address, access, key);
}

Translation s370_mmu_translate(CpuState& env, uint32_t address, Access access, uint8_t key) {
  if (!env.psw.has(kPswDat)) return s370_real_translate(env, address, access, key);
  // The test uses the address before translation, so a store through another virtual page that
  // maps to real page zero is allowed.
  if (low_address_protected(env, address, access)) return {ProgramCode::kProtection};
  // Noted before the walk so that it is in place whichever way the walk fails. A successful
  // translation overwrites it too.
  env.translation_exception_address = address & kAddressMask24 & kPageMask;
  const DatWalk walk = s370_dat_walk(env, address);
  if (walk.code != ProgramCode::kNone) return {walk.code};
  return translate(env, address, walk.real_page | address % kPageSize, access, key);
}

MmuIndex s370_cpu_mmu_index(const CpuState& env) {
  // All nonzero keys share one set of entries, which is why a change from one to another has to
  // flush.
  const bool keyed = env.psw.key() != 0;
  if (env.psw.has(kPswDat)) return keyed ? MmuIndex::kPrimaryKeyed : MmuIndex::kPrimary;
  return keyed ? MmuIndex::kRealKeyed : MmuIndex::kReal;
}

uint8_t* s390_cpu_tlb_fill(CpuState& env, uint32_t address, Access access) {
  const MmuIndex index = s370_cpu_mmu_index(env);
  log_mask(LogItem::kMmu, "{}: addr 0x{:x} rw {} mmu_idx {}\n", __func__, address,
           static_cast<int>(access), static_cast<int>(index));
  const Translation result = s370_mmu_translate(env, address, access, env.psw.key());
  if (result.code != ProgramCode::kNone) tcg_program_interrupt_exit(result.code);
  if (env.fast_paths) {
    // While storage alteration is watched, stores must keep missing the cache, or their events
    // would be lost. Loads may still be cached.
    const bool writable = result.reuse.store && !per_enabled(env, kPerStorageAlteration);
    log_mask(LogItem::kMmu, "{}: set tlb {:x} -> {:x} ({:x})\n", __func__, address & kPageMask,
             result.absolute & kPageMask, result.reuse.load | writable << 1);
    env.tlb.insert(index, address & kPageMask, &env.storage[result.absolute & kPageMask],
                   result.reuse.load, writable);
  }
  return &env.storage[result.absolute];
}

void s370_psw_key_changed(CpuState& env) {
  const uint8_t key = env.psw.key();
  // Key 0 has sets of its own, so it neither flushes nor replaces `last_psw_key`: the sequence 3,
  // 0, 3 keeps the keyed entries, and 3, 0, 5 drops them at the 5. The select below runs in any
  // case, since the DAT bit may have changed alone.
  if (key != 0 && key != env.last_psw_key) {
    env.last_psw_key = key;
    env.tlb.flush(MmuIndex::kPrimaryKeyed);
    env.tlb.flush(MmuIndex::kRealKeyed);
  }
  env.tlb.select(s370_cpu_mmu_index(env));
}

void s370_dat_generation_bump(CpuState& env) {
  // Only the upper half advances; the lower 32 bits keep their value.
  env.dat_generation += kDatGenerationStep;
  env.tlb.flush_all();
}

}  // namespace tormel::engine::s370x
