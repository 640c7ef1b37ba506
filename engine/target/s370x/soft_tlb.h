#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tormel::engine::s370x {

inline constexpr uint32_t kPageSize = 4096;
inline constexpr uint32_t kPageMask = ~(kPageSize - 1);

// Translations are cached apart for each combination of DAT mode and PSW key. Indexes 1 and 2
// belong to address spaces that System/370 PSW formats cannot select.
enum class MmuIndex : uint8_t { kPrimary = 0, kReal = 3, kPrimaryKeyed = 4, kRealKeyed = 5 };

// Maps logical pages to host memory. An entry exists only while every access of its kind to the
// page is allowed and has nothing left to record, so a hit needs no further check.
// Used by the processor thread alone.
class SoftTlb {
 public:
  SoftTlb();
  SoftTlb(const SoftTlb&) = delete;
  SoftTlb& operator=(const SoftTlb&) = delete;

  // Chooses the index that lookups and insertions use.
  void select(MmuIndex index) { selected_ = table(index).entries.data(); }

  // The host address of `length` (at least 1) bytes that lie in one cached page, else null.
  const uint8_t* find_for_read(uint32_t address, uint32_t length) const noexcept {
    return find<&Entry::read_page>(address, length);
  }
  uint8_t* find_for_write(uint32_t address, uint32_t length) const noexcept {
    return find<&Entry::write_page>(address, length);
  }

  void insert(MmuIndex index, uint32_t page, uint8_t* host_page, bool readable, bool writable);
  void flush(MmuIndex index);
  void flush_all();

 private:
  static constexpr uint32_t kEntries = 4096;  // no conflicts within 24-bit addresses
  static constexpr uint32_t kNoPage = 1;
  static constexpr size_t kIndexes = 6;

  struct Entry {
    uint32_t read_page = kNoPage;
    uint32_t write_page = kNoPage;
    uintptr_t host_offset = 0;  // host address minus logical address
  };

  struct Table {
    std::vector<Entry> entries{kEntries};
    // The slots in use, so that a flush costs what was filled and not the whole table.
    std::vector<uint16_t> filled;
  };

  static uint32_t slot_of(uint32_t address) noexcept { return address / kPageSize % kEntries; }

  template <uint32_t Entry::*kPage>
  uint8_t* find(uint32_t address, uint32_t length) const noexcept {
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

  Table& table(MmuIndex index) { return tables_[static_cast<size_t>(index)]; }

  const Entry* selected_ = nullptr;
  std::array<Table, kIndexes> tables_;
};

}  // namespace tormel::engine::s370x
