/*
 * Keeps the bytes of decoded blocks in a direct-mapped table and compares them with the bytes
 * found later. A block has to be recorded before its change is reported, because a report without
 * a matching record is ignored. Small changes are counted in the block's entry, and from the
 * second on the altered instructions get bits in a bitmap that s370_smc_marked reads.
 */
#include "engine/target/s370x/tcg/modified_code.h"

#include <algorithm>
#include <cstring>

#include "engine/target/s370x/tcg/decoder.h"

namespace tormel::engine::s370x {
namespace {

constexpr size_t kMarkableHalfwords = (kAddressMask24 + 1) / 2;
// The marks grow by the halfwords of 64 KB of storage.
constexpr size_t kMarksStep = 32 * 1024;
constexpr size_t kLargestInPlaceChange = 6;
constexpr unsigned kChangesBeforeMarking = 2;

}  // namespace

ModifiedCode::ModifiedCode() : s370_block_bytes_(kLeastEntries) {}

// Keeps the entries that hold something, of which a few may collide and be lost.
void ModifiedCode::grow_entries() {
  std::vector<Entry> entries = std::move(s370_block_bytes_);
  s370_block_bytes_.assign(entries.size() * 2, Entry{});
  claimed_ = 0;
  for (const Entry& entry : entries) {
    if (entry.length == 0 && entry.stale_count == 0) continue;
    // Doubling adds one bit to the index: an entry in slot 5 of 64 moves to slot 5 or 69 of 128.
    Entry& moved = entry_of(entry.address);
    claimed_ += moved.length == 0 && moved.stale_count == 0;
    moved = entry;
  }
}

void ModifiedCode::s370_block_record(uint32_t address, std::span<const uint8_t> code) {
  if (entry_of(address).address != address) {
    if (claimed_ >= s370_block_bytes_.size() && s370_block_bytes_.size() < kMostEntries) {
      grow_entries();
    }
    ++claimed_;
  }
  // Looked up afresh, since growth replaces the table and an earlier reference would dangle.
  Entry& entry = entry_of(address);
  if (code.size() > kLongestRecordedBlock) {
    // Keeps the count, but stops comparison with outdated bytes.
    if (entry.address == address) entry.length = 0;
    return;
  }
  // Another address starts a new count; recording the same block again keeps it.
  if (entry.address != address) entry = {.address = address};
  entry.length = code.size();
  std::ranges::copy(code, entry.bytes.begin());
}

void ModifiedCode::block_went_stale(uint32_t address, std::span<const uint8_t> code) {
  Entry& entry = entry_of(address);
  if (entry.address != address || entry.length != code.size()) return;
  size_t changed = 0;
  for (size_t i = 0; i < code.size(); ++i) changed += code[i] != entry.bytes[i];
  if (changed == 0 || changed > kLargestInPlaceChange) return;
  if (++entry.stale_count >= kChangesBeforeMarking) mark_changed_instructions(entry, code);
}

void ModifiedCode::mark_changed_instructions(const Entry& entry, std::span<const uint8_t> code) {
  for (size_t offset = 0; offset < code.size();) {
    // Lengths come from the old bytes, and the block's end may cut the last one short.
    const size_t length =
        std::min<size_t>(instruction_length(entry.bytes[offset]), code.size() - offset);
    const size_t halfword = (entry.address + offset) / 2;
    if (halfword < kMarkableHalfwords &&
        std::memcmp(&entry.bytes[offset], &code[offset], length) != 0) {
      if (halfword >= s370_smc_bitmap_.size()) {
        // Halfword 40000 grows the bitmap to 65536 bits.
        const size_t grown = (halfword / kMarksStep + 1) * kMarksStep;
        s370_smc_bitmap_.resize(std::min(kMarkableHalfwords, grown));
      }
      s370_smc_bitmap_[halfword] = true;
    }
    offset += length;
  }
}

}  // namespace tormel::engine::s370x
