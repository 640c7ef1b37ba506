#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tormel::engine::s370x {

// Finds the instructions that a program keeps modifying in place, such as a branch used as a switch
// or a length filled in before each use. They are fetched anew each time they run, which is cheaper
// than decoding their block again. Addresses are absolute.
class ModifiedCode {
 public:
  ModifiedCode();

  // Marks are never taken back.
  bool s370_smc_marked(uint32_t address) const {
    return address / 2 < s370_smc_bitmap_.size() && s370_smc_bitmap_[address / 2];
  }

  // Remembers the bytes from which the block at `address` has just been decoded.
  void s370_block_record(uint32_t address, std::span<const uint8_t> code);

  // Reports that the block's bytes have become `code`. From its second small change on, the
  // instructions that changed are marked; a larger change is taken for an overlay.
  void block_went_stale(uint32_t address, std::span<const uint8_t> code);

 private:
  // The table of recorded blocks starts small and doubles as blocks are recorded.
  static constexpr size_t kLeastEntries = 64;
  static constexpr size_t kMostEntries = 8192;
  static constexpr size_t kLongestRecordedBlock = 96;

  struct Entry {
    uint32_t address = 0;
    uint16_t length = 0;
    uint16_t stale_count = 0;
    std::array<uint8_t, kLongestRecordedBlock> bytes{};
  };

  Entry& entry_of(uint32_t address) {
    return s370_block_bytes_[address / 2 & (s370_block_bytes_.size() - 1)];
  }
  void grow_entries();
  void mark_changed_instructions(const Entry& entry, std::span<const uint8_t> code);

  std::vector<Entry> s370_block_bytes_;
  // The entries in use: those kept when the table last grew, and those taken since.
  size_t claimed_ = 0;
  // One bit for each halfword of the first 16 MB, up to the highest one marked: most processors
  // of a machine with many never mark anything, and a megabyte each adds up.
  std::vector<bool> s370_smc_bitmap_;
};

}  // namespace tormel::engine::s370x
