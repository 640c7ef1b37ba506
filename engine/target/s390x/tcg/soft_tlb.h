#pragma once

#include <cstdint>

#include "engine/target/s370x/soft_tlb.h"

// Header-only, because the processor state holds one and the state's own library knows nothing of
// the executor.
namespace tormel::engine::s390x {

inline constexpr uint64_t kPageSize = 4096;
inline constexpr uint64_t kPageMask = ~(kPageSize - 1);

// Translations are cached apart for each way of reaching storage and, for a PSW key other than 0,
// once more keyed.
enum class MmuIndex : uint8_t {
  kPrimary = 0,
  kSecondary = 1,
  kHome = 2,
  kReal = 3,
  kPrimaryKeyed = 4,
  kSecondaryKeyed = 5,
  kHomeKeyed = 6,
  kRealKeyed = 7,
  // Nothing is cached, so every access takes its general path: access-register mode.
  kUncached = 8,
};

inline constexpr unsigned kMmuKeyed = 4;

// A bit for each MmuIndex, for TlbPurge::tables.
constexpr uint8_t mmu_bit(MmuIndex index) { return uint8_t{1} << static_cast<unsigned>(index); }
inline constexpr uint8_t kMmuDatTables =
    mmu_bit(MmuIndex::kPrimary) | mmu_bit(MmuIndex::kSecondary) | mmu_bit(MmuIndex::kHome) |
    mmu_bit(MmuIndex::kPrimaryKeyed) | mmu_bit(MmuIndex::kSecondaryKeyed) |
    mmu_bit(MmuIndex::kHomeKeyed);

// What a purge of buffered translations drops: as little as the change that asks for it can have
// made wrong, so the rest of the TLB stays filled.
struct TlbPurge {
  enum class Scope : uint8_t {
    kAll,
    kTables,   // every entry of `tables`
    kIndexes,  // entries of `tables` whose page has a table index, page >> shift & mask, in
               // [first, last]: those a table entry with that index may have formed, whichever
               // higher-level table led to it
    kFrames,   // entries of every table that map absolute storage in [first, last)
  };
  Scope scope = Scope::kAll;
  uint8_t tables = 0;
  uint8_t shift = 0;
  uint16_t mask = 0;
  uint64_t first = 0;
  uint64_t last = 0;

  bool operator==(const TlbPurge&) const = default;
};

// The TLB that both processors share, on 64-bit addresses.
class SoftTlb : public s370x::BasicSoftTlb<uint64_t, MmuIndex, 8> {
 public:
  SoftTlb() : BasicSoftTlb(MmuIndex::kReal) {}

  using BasicSoftTlb::flush;
  // Carries out `purge`, given the host address of absolute storage.
  void flush(const TlbPurge& purge, const uint8_t* storage) {
    switch (purge.scope) {
      case TlbPurge::Scope::kAll:
        return flush_all();
      case TlbPurge::Scope::kTables:
        for (unsigned index = 0; index < 8; ++index) {
          if (purge.tables & 1u << index) flush(static_cast<MmuIndex>(index));
        }
        return;
      case TlbPurge::Scope::kIndexes:
        return flush_where(purge.tables, [&](uint64_t page, const uint8_t*) {
          const uint64_t index = page >> purge.shift & purge.mask;
          return index >= purge.first && index <= purge.last;
        });
      case TlbPurge::Scope::kFrames: {
        const uint8_t* begin = storage + purge.first;
        const uint8_t* end = storage + purge.last;
        return flush_where(0xFF, [&](uint64_t, const uint8_t* host_page) {
          return host_page >= begin && host_page < end;
        });
      }
    }
  }
};

}  // namespace tormel::engine::s390x
