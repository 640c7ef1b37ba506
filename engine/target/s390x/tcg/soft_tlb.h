#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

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

// Maps logical pages to host memory. An entry exists only while every access of its kind to the
// page is allowed and has nothing left to record, so a hit needs no further check. Tables are
// allocated when first filled: most processors use two or three of them.
// Used by the processor thread alone.
class SoftTlb {
 public:
  SoftTlb() { select(MmuIndex::kReal); }
  SoftTlb(const SoftTlb&) = delete;
  SoftTlb& operator=(const SoftTlb&) = delete;

  // Chooses the index that lookups use.
  void select(MmuIndex index) {
    selected_index_ = index;
    const Table* table = index == MmuIndex::kUncached ? nullptr : tables_[slot(index)].get();
    selected_ = table != nullptr ? table->entries.data() : empty_entries().data();
  }
  MmuIndex selected() const { return selected_index_; }

  // The host address of `length` (at least 1) bytes that lie in one cached page, else null.
  const uint8_t* find_for_read(uint64_t address, uint64_t length) const noexcept {
    return find<&Entry::read_page>(address, length);
  }
  uint8_t* find_for_write(uint64_t address, uint64_t length) const noexcept {
    return find<&Entry::write_page>(address, length);
  }

  void insert(MmuIndex index, uint64_t page, uint8_t* host_page, bool readable, bool writable) {
    if ((!readable && !writable) || index == MmuIndex::kUncached) return;
    std::unique_ptr<Table>& table = tables_[slot(index)];
    if (table == nullptr) {
      table = std::make_unique<Table>();
      if (index == selected_index_) select(index);
    }
    Entry& entry = table->entries[slot_of(page)];
    if (entry.read_page == kNoPage && entry.write_page == kNoPage && table->filled_count < kEntries) {
      table->filled[table->filled_count++] = slot_of(page);
    }
    entry = {.read_page = readable ? page : kNoPage,
             .write_page = writable ? page : kNoPage,
             .host_offset = reinterpret_cast<uintptr_t>(host_page) - page};
  }

  void flush(MmuIndex index) {
    if (index == MmuIndex::kUncached) return;
    Table* table = tables_[slot(index)].get();
    if (table == nullptr) return;
    for (uint32_t i = 0; i < table->filled_count; ++i) table->entries[table->filled[i]] = {};
    table->filled_count = 0;
  }

  void flush_all() {
    for (unsigned index = 0; index < kIndexes; ++index) flush(static_cast<MmuIndex>(index));
  }

  // Drops the entries of the tables in `tables` (mmu_bit) for which `drop(page, host_page)`
  // holds. Costs what is filled, not the size of the tables.
  template <typename Drop>
  void flush_where(uint8_t tables, Drop drop) {
    for (unsigned index = 0; index < kIndexes; ++index) {
      Table* table = tables_[index].get();
      if (!(tables & 1u << index) || table == nullptr) continue;
      for (uint32_t i = 0; i < table->filled_count;) {
        Entry& entry = table->entries[table->filled[i]];
        const uint64_t page = entry.read_page != kNoPage ? entry.read_page : entry.write_page;
        if (drop(page, reinterpret_cast<const uint8_t*>(entry.host_offset + page))) {
          entry = {};
          table->filled[i] = table->filled[--table->filled_count];
        } else {
          ++i;
        }
      }
    }
  }

  // Carries out `purge`, given the host address of absolute storage.
  void flush(const TlbPurge& purge, const uint8_t* storage) {
    switch (purge.scope) {
      case TlbPurge::Scope::kAll:
        return flush_all();
      case TlbPurge::Scope::kTables:
        for (unsigned index = 0; index < kIndexes; ++index) {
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

  // The entries in use, for tests.
  size_t filled() const {
    size_t count = 0;
    for (const std::unique_ptr<Table>& table : tables_) count += table ? table->filled_count : 0;
    return count;
  }

 private:
  static constexpr uint32_t kEntries = 4096;
  static constexpr uint64_t kNoPage = 1;
  static constexpr unsigned kIndexes = 8;

  struct Entry {
    uint64_t read_page = kNoPage;
    uint64_t write_page = kNoPage;
    uintptr_t host_offset = 0;  // host address minus logical address
  };

  struct Table {
    std::array<Entry, kEntries> entries{};
    // The slots in use, so that a flush costs what was filled and not the whole table.
    std::array<uint16_t, kEntries> filled{};
    uint32_t filled_count = 0;
  };

  static const std::array<Entry, kEntries>& empty_entries() {
    static const std::array<Entry, kEntries> kEmpty{};
    return kEmpty;
  }
  static unsigned slot(MmuIndex index) { return static_cast<unsigned>(index); }
  static uint32_t slot_of(uint64_t address) noexcept { return address / kPageSize % kEntries; }

  template <uint64_t Entry::*kPage>
  uint8_t* find(uint64_t address, uint64_t length) const noexcept {
    // The slot of the first byte cannot hold the next page, so one comparison with the page of the
    // last byte also rejects ranges that cross a page boundary or wrap.
    const Entry& entry = selected_[slot_of(address)];
    if (entry.*kPage != ((address + length - 1) & kPageMask)) [[unlikely]] {
      return nullptr;
    }
    auto* host = reinterpret_cast<uint8_t*>(entry.host_offset + address);
    if (host == nullptr) __builtin_unreachable();  // spares callers a second test
    return host;
  }

  const Entry* selected_ = nullptr;
  MmuIndex selected_index_ = MmuIndex::kReal;
  std::array<std::unique_ptr<Table>, kIndexes> tables_;
};

}  // namespace tormel::engine::s390x
