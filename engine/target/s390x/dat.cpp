#include "engine/target/s390x/dat.h"

#include "engine/platform/byte_order.h"
#include "engine/target/s390x/interruptions.h"

namespace tormel::engine::s390x {
namespace {

// Address-space-control element.
constexpr uint64_t kAsceOrigin = ~uint64_t{0xFFF};
constexpr uint64_t kAsceRealSpace = psw_bit(58);
constexpr unsigned kTypeShift = 2;  // bits 60-61, in the ASCE and in every table entry
constexpr uint64_t kLength = 3;     // bits 62-63: the table holds (length + 1) * 512 entries

// Region- and segment-table entries.
constexpr uint64_t kRegionOrigin = ~uint64_t{0xFFF};
constexpr unsigned kOffsetShift = 6;  // bits 56-57 of a region entry: the first 512 absent
constexpr uint64_t kEntryInvalid = psw_bit(58);
constexpr uint64_t kSegmentPageTableOrigin = ~uint64_t{0x7FF};
constexpr uint64_t kSegmentFrameOrigin = ~uint64_t{0xFFFFF};
constexpr uint64_t kSegmentLargeFrame = psw_bit(53);
constexpr uint64_t kSegmentProtected = psw_bit(54);

// Page-table entries.
constexpr uint64_t kPageFrame = ~uint64_t{0xFFF};
constexpr uint64_t kPageZeroBit = psw_bit(52);
constexpr uint64_t kPageInvalid = psw_bit(53);
constexpr uint64_t kPageProtected = psw_bit(54);

constexpr uint64_t kTeidValidAddress = psw_bit(61);

// The levels from the top, with the type code that entries of their table carry and the exception
// that a missing entry of it raises. An 11-bit index of the virtual address selects the entry;
// the page table has 8-bit indexes and no length.
struct Level {
  unsigned index_shift;
  ProgramCode missing;
};

constexpr Level kLevels[] = {
    {53, kRegionFirstTranslation},   // type 3
    {42, kRegionSecondTranslation},  // type 2
    {31, kRegionThirdTranslation},   // type 1
    {20, ProgramCode::kSegmentTranslation},
};

ProgramCode read_entry(const CpuState& env, uint64_t real, uint64_t& entry, Translation& result) {
  result.entry_address = real;
  const uint64_t absolute = s390_real_to_absolute(env, real);
  if (absolute > env.storage.size() - 8) return ProgramCode::kAddressing;
  entry = load_be<uint64_t>(&env.storage[absolute]);
  return ProgramCode::kNone;
}

ProgramCode finish(const CpuState& env, bool store, Translation& result) {
  if (result.absolute >= env.storage.size()) return ProgramCode::kAddressing;
  if (store && result.dat_protected) {
    result.teid |= kTeidValidAddress;
    return ProgramCode::kProtection;
  }
  return ProgramCode::kNone;
}

}  // namespace

ProgramCode s390_translate(const CpuState& env, uint64_t asce, AddressSpace space, uint64_t address,
                           bool store, Translation& result) {
  result = {.teid = (address & kPageFrame) | static_cast<uint64_t>(space)};
  if (asce & kAsceRealSpace) {
    result.real = address;
    result.absolute = s390_real_to_absolute(env, address);
    return result.absolute < env.storage.size() ? ProgramCode::kNone : ProgramCode::kAddressing;
  }

  // The designation type names the level to start from; the address must not reach above it.
  unsigned level = 3 - (asce >> kTypeShift & 3);
  if (level > 0 && (address >> (kLevels[level].index_shift + 11)) != 0) {
    return kAsceTypeException;
  }
  uint64_t origin = asce & kAsceOrigin;
  unsigned offset = 0;
  unsigned length = asce & kLength;
  for (;; ++level) {  // ends at the segment table
    const unsigned index = address >> kLevels[level].index_shift & 0x7FF;
    if (index >> 9 < offset || index >> 9 > length) return kLevels[level].missing;
    uint64_t entry = 0;
    if (const ProgramCode code = read_entry(env, origin + 8 * index, entry, result);
        code != ProgramCode::kNone) {
      return code;
    }
    if (entry & kEntryInvalid) {
      result.invalid_entry = true;
      return kLevels[level].missing;
    }
    if ((entry >> kTypeShift & 3) != 3 - level) return ProgramCode::kTranslationSpecification;
    if (level == 3) {
      if (entry & kSegmentLargeFrame) {
        if (!(env.cregs[0] & kCr0Edat1)) return ProgramCode::kTranslationSpecification;
        result.dat_protected = entry & kSegmentProtected;
        // A segment frame is absolute already.
        result.absolute = (entry & kSegmentFrameOrigin) | (address & ~kSegmentFrameOrigin);
        result.real = result.absolute;
        return finish(env, store, result);
      }
      result.dat_protected = entry & kSegmentProtected;
      origin = entry & kSegmentPageTableOrigin;
      uint64_t page = 0;
      if (const ProgramCode code =
              read_entry(env, origin + 8 * (address >> 12 & 0xFF), page, result);
          code != ProgramCode::kNone) {
        return code;
      }
      if (page & kPageInvalid) {
        result.invalid_entry = true;
        return ProgramCode::kPageTranslation;
      }
      if (page & kPageZeroBit) return ProgramCode::kTranslationSpecification;
      result.dat_protected |= (page & kPageProtected) != 0;
      // A page frame is a real address.
      result.real = (page & kPageFrame) | (address & 0xFFF);
      result.absolute = s390_real_to_absolute(env, result.real);
      return finish(env, store, result);
    }
    origin = entry & kRegionOrigin;
    offset = entry >> kOffsetShift & 3;
    length = entry & kLength;
  }
}

}  // namespace tormel::engine::s390x
