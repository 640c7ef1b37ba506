/*
 * Sets invalid bits in translation tables and turns the outcome of a table walk into condition
 * codes. Both invalidating functions clamp their run of entries to the table's end and share one
 * loop, which resolves each entry's real address through the prefix before changing it. The two
 * query functions walk the tables with s390_translate as a fetch, so page protection comes back as
 * a flag and not as an exception.
 */
#include "engine/target/s390x/dat_control.h"

#include <algorithm>
#include <atomic>

#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/storage_keys.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kPageTableOrigin = ~uint64_t{0x7FF};
constexpr uint64_t kTableOrigin = ~uint64_t{0xFFF};
// Entries are big-endian, so bit 53 lies in byte 6 as 0x80 >> 5 = 0x04, and bit 58 in byte 7 as
// 0x80 >> 2 = 0x20.
constexpr uint8_t kPageInvalidInByte6 = 0x04;   // bit 53
constexpr uint8_t kEntryInvalidInByte7 = 0x20;  // bit 58
constexpr uint64_t kCcThreeFlag = uint64_t{1} << 31;

// Other processors walk the tables meanwhile, so the invalid bit is set with one atomic store.
ProgramCode set_invalid(CpuState& env, uint64_t real_entry, unsigned byte, uint8_t bit) {
  const uint64_t absolute = s390_real_to_absolute(env, real_entry);
  if (absolute > env.storage.size() - 8) return ProgramCode::kAddressing;
  // The OR touches a single byte, so what another processor stores in the other seven is not lost.
  std::atomic_ref(env.storage[absolute + byte]).fetch_or(bit);
  return ProgramCode::kNone;
}

// Invalidates the entries [first, end) of a table at real `origin`, one at a time, so that those
// before an addressing exception stay invalidated and are counted.
ProgramCode set_invalid_entries(CpuState& env, uint64_t origin, uint64_t first, uint64_t end,
                                unsigned byte, uint8_t bit, unsigned& invalidated) {
  invalidated = 0;
  for (uint64_t index = first; index < end; ++index, ++invalidated) {
    if (const ProgramCode code = set_invalid(env, origin + 8 * index, byte, bit);
        code != ProgramCode::kNone) {
      return code;
    }
  }
  return ProgramCode::kNone;
}

bool is_translation_exception(ProgramCode code) {
  return code == ProgramCode::kSegmentTranslation || code == ProgramCode::kPageTranslation ||
         code == kAsceTypeException || code == kRegionFirstTranslation ||
         code == kRegionSecondTranslation || code == kRegionThirdTranslation;
}

}  // namespace

ProgramCode s390_load_real_address(const CpuState& env, uint64_t asce, AddressSpace space,
                                   uint64_t address, ConditionResult& result) {
  Translation translation;
  const ProgramCode code = s390_translate(env, asce, space, address, false, translation);
  if (code == ProgramCode::kNone) {
    result = {.cc = 0, .value = translation.real};
  } else if (code == ProgramCode::kSegmentTranslation && translation.invalid_entry) {
    // An index beyond the table's length raises the same exception with invalid_entry unset, and
    // goes on to cc 3.
    result = {.cc = 1, .value = translation.entry_address};
  } else if (code == ProgramCode::kPageTranslation) {
    // Page tables have no length, so this exception always means an invalid entry and needs no
    // flag check.
    result = {.cc = 2, .value = translation.entry_address};
  } else if (is_translation_exception(code)) {
    result = {.cc = 3, .value = kCcThreeFlag | static_cast<uint16_t>(code)};
  } else {
    return code;
  }
  return ProgramCode::kNone;
}

ProgramCode s390_test_protection(const CpuState& env, const uint64_t* asce, uint64_t address,
                                 uint8_t key, ConditionResult& result) {
  // The prefixed address stands when DAT is off; a walk overwrites it.
  Translation translation{.absolute = s390_real_to_absolute(env, address)};
  if (asce != nullptr) {
    const ProgramCode code =
        s390_translate(env, *asce, AddressSpace::kPrimary, address, false, translation);
    if (is_translation_exception(code)) {
      result = {.cc = 3};
      return ProgramCode::kNone;
    }
    if (code != ProgramCode::kNone) return code;
  }
  if (!s390_has_key(env, translation.absolute)) return ProgramCode::kAddressing;
  const uint8_t key_byte = s390_get_key(env, translation.absolute);
  const bool owner = key == 0 || key == key_byte >> kKeyAccessShift;
  // The override looks at the logical address, not at the absolute one the key belongs to.
  const bool fetch = owner || !(key_byte & kKeyFetchProtection) ||
                     (address < 2048 && (env.cregs[0] & kCr0FetchProtectionOverride));
  const bool store = owner && !translation.dat_protected;
  // `owner` grants both accesses, so a permitted store implies a permitted fetch.
  result = {.cc = store ? 0u : fetch ? 1u : 2u};
  return ProgramCode::kNone;
}

ProgramCode s390_invalidate_page_entries(CpuState& env, uint64_t page_table_origin, unsigned first,
                                         unsigned additional, unsigned& invalidated) {
  constexpr uint64_t kPageEntries = 256;
  // Widened before the sum so that a large `additional` cannot wrap. With first 250 and additional
  // 20, 271 is cut to 256 and six entries remain; a first of 256 or more gives an empty run.
  const uint64_t end = std::min<uint64_t>(uint64_t{first} + additional + 1, kPageEntries);
  return set_invalid_entries(env, page_table_origin & kPageTableOrigin, first, end, 6,
                             kPageInvalidInByte6, invalidated);
}

unsigned s390_table_index_shift(uint64_t designation) {
  // Designation types 3 to 0 index with bits 0-10, 11-21, 22-32 and 33-43.
  return 20 + 11 * (designation >> 2 & 3);
}

ProgramCode s390_invalidate_table_entries(CpuState& env, uint64_t designation, uint64_t address,
                                          unsigned additional, unsigned& invalidated) {
  constexpr uint64_t kTableEntries = 2048;
  // The designation's length bits play no part: the run may reach entry 2047 even if the table is
  // designated as shorter.
  const uint64_t first = address >> s390_table_index_shift(designation) & (kTableEntries - 1);
  const uint64_t end = std::min<uint64_t>(first + additional + 1, kTableEntries);
  return set_invalid_entries(env, designation & kTableOrigin, first, end, 7, kEntryInvalidInByte7,
                             invalidated);
}

}  // namespace tormel::engine::s390x
