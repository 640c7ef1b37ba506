#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tormel::engine::s370x {

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPageMask = ~(kPageSize - 1);

// Maps logical pages to host memory, for the processors of both architectures: `Address` is the
// width of their logical addresses and `Index` names their `kIndexes` tables, one for each way
// of reaching storage; an index beyond them caches nothing. An entry exists only while every
// access of its kind to the page is allowed and has nothing left to record, so a hit needs no
// further check. Tables are allocated when first filled: most processors use two or three.
// Used by the processor thread alone.
template <std::unsigned_integral Address, typename Index, unsigned kIndexes>
class BasicSoftTlb {
 public:
  explicit BasicSoftTlb(Index initial) { select(initial); }
  BasicSoftTlb(const BasicSoftTlb&) = delete;
  BasicSoftTlb& operator=(const BasicSoftTlb&) = delete;

  // Chooses the index that lookups use.
  void select(Index index) {
    selected_index_ = index;
    const Table* table = slot(index) < kIndexes ? tables_[slot(index)].get() : nullptr;
    selected_ = table != nullptr ? table->entries.data() : empty_entries().data();
  }
  Index selected() const { return selected_index_; }

  // The host address of `length` (at least 1) bytes that lie in one cached page, else null.
  const uint8_t* find_for_read(Address address, Address length) const noexcept {
    return find<&Entry::read_page>(address, length);
  }
  uint8_t* find_for_write(Address address, Address length) const noexcept {
    return find<&Entry::write_page>(address, length);
  }

  void insert(Index index, Address page, uint8_t* host_page, bool readable, bool writable) {
    if ((!readable && !writable) || slot(index) >= kIndexes) return;
    std::unique_ptr<Table>& table = tables_[slot(index)];
    if (table == nullptr) {
      table = std::make_unique<Table>();
      if (index == selected_index_) select(index);
    }
    Entry& entry = table->entries[slot_of(page)];
    if (entry.read_page == kNoPage && entry.write_page == kNoPage &&
        table->filled_count < kEntries) {
      table->filled[table->filled_count++] = slot_of(page);
    }
    entry = {.read_page = readable ? page : kNoPage,
             .write_page = writable ? page : kNoPage,
             .host_offset = reinterpret_cast<uintptr_t>(host_page) - page};
  }

  void flush(Index index) {
    Table* table = slot(index) < kIndexes ? tables_[slot(index)].get() : nullptr;
    if (table == nullptr) return;
    for (uint32_t i = 0; i < table->filled_count; ++i) table->entries[table->filled[i]] = {};
    table->filled_count = 0;
  }

  void flush_all() {
    for (unsigned index = 0; index < kIndexes; ++index) flush(static_cast<Index>(index));
  }

  // Drops the entries of the tables whose bits (1 << index) are in `tables` for which
  // `drop(page, host_page)` holds. Costs what is filled, not the size of the tables.
  template <typename Drop>
  void flush_where(uint32_t tables, Drop drop) {
    for (unsigned index = 0; index < kIndexes; ++index) {
      Table* table = tables_[index].get();
      if (!(tables & 1u << index) || table == nullptr) continue;
      for (uint32_t i = 0; i < table->filled_count;) {
        Entry& entry = table->entries[table->filled[i]];
        const Address page = entry.read_page != kNoPage ? entry.read_page : entry.write_page;
        if (drop(page, reinterpret_cast<const uint8_t*>(entry.host_offset + page))) {
          entry = {};
          table->filled[i] = table->filled[--table->filled_count];
        } else {
          ++i;
        }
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
  static constexpr uint32_t kEntries = 4096;  // no conflicts within 24-bit addresses
  static constexpr Address kNoPage = 1;
  static constexpr Address kMask = ~Address{kPageSize - 1};

  struct Entry {
    Address read_page = kNoPage;
    Address write_page = kNoPage;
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
  static unsigned slot(Index index) { return static_cast<unsigned>(index); }
  static uint32_t slot_of(Address address) noexcept { return address / kPageSize % kEntries; }

  template <Address Entry::*kPage>
  uint8_t* find(Address address, Address length) const noexcept {
    // The slot of the first byte cannot hold the next page, so one comparison with the page of the
    // last byte also rejects ranges that cross a page boundary or wrap.
    const Entry& entry = selected_[slot_of(address)];
    if (entry.*kPage != ((address + length - 1) & kMask)) [[unlikely]] {
      return nullptr;
    }
    auto* host = reinterpret_cast<uint8_t*>(entry.host_offset + address);
    if (host == nullptr) __builtin_unreachable();  // spares callers a second test
    return host;
  }

  const Entry* selected_ = nullptr;
  Index selected_index_{};
  std::array<std::unique_ptr<Table>, kIndexes> tables_;
};

// Translations are cached apart for each combination of DAT mode and PSW key. Indexes 1 and 2
// belong to address spaces that System/370 PSW formats cannot select.
enum class MmuIndex : uint8_t { kPrimary = 0, kReal = 3, kPrimaryKeyed = 4, kRealKeyed = 5 };

class SoftTlb : public BasicSoftTlb<uint32_t, MmuIndex, 6> {
 public:
  SoftTlb() : BasicSoftTlb(MmuIndex::kReal) {}
};

}  // namespace tormel::engine::s370x
