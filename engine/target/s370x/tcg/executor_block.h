#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/target/s370x/tcg/code_snapshot.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/modified_code.h"

// The decoded blocks and the block executor, written once over the architecture (executor_row.h).
namespace tormel::engine::s370x::executor {

// Consecutive instructions within one block of storage keys, up to the first that branches or is
// a control instruction.
template <class Arch>
struct BasicBlock {
  using Address = typename Arch::Address;

  Address address = 0;
  uint32_t decode_flags = 0;  // the bits of the state word that decoding depends on
  // The RunningBlock::context under which `address` was last found to lead to `code`; never 0 for a
  // block that may run.
  uint64_t verified_context = 0;
  CodeSnapshot code;
  std::vector<typename Arch::Step> steps;

  bool is_verified(Address wanted, uint64_t context) const noexcept {
    return address == wanted && verified_context == context;
  }
};

// Matches nothing, and saves a test for null wherever a block is not known yet.
template <class Arch>
inline typename Arch::Block no_block;

// The block last entered at each address, give or take collisions. It starts with a few entries
// and grows with the blocks there are to find (fit), so that a processor that runs little costs
// little; an entry only names a candidate that the caller verifies, so any entry may be lost.
template <class Arch>
class BasicJumpCache {
 public:
  using Block = typename Arch::Block;

  static constexpr size_t kLeastEntries = 64;
  static constexpr size_t kMostEntries = 16384;

  BasicJumpCache() { clear(); }
  // Entries may point into the object itself.
  BasicJumpCache(const BasicJumpCache&) = delete;
  BasicJumpCache& operator=(const BasicJumpCache&) = delete;

  Block*& at(typename Arch::Address address) { return entries_[address / 2 & mask_]; }
  void clear() { std::fill_n(entries_, size(), &no_block<Arch>); }
  size_t size() const { return mask_ + 1; }

  // Grows to a few entries for each of `blocks` blocks, as far as kMostEntries, and keeps what
  // it holds.
  void fit(size_t blocks) {
    if (blocks * 4 <= size() || size() == kMostEntries) return;
    size_t grown = size();
    while (grown < blocks * 4 && grown < kMostEntries) grown *= 2;
    auto entries = std::make_unique<Block*[]>(grown);
    std::fill_n(entries.get(), grown, &no_block<Arch>);
    for (size_t i = 0; i < size(); ++i) {
      Block* block = entries_[i];
      if (block != &no_block<Arch>) entries[block->address / 2 & (grown - 1)] = block;
    }
    grown_ = std::move(entries);
    entries_ = grown_.get();
    mask_ = grown - 1;
  }

 private:
  std::array<Block*, kLeastEntries> least_;
  std::unique_ptr<Block*[]> grown_;
  Block** entries_ = least_.data();
  size_t mask_ = kLeastEntries - 1;
};

// Runs instructions from blocks that are decoded once. Nothing tells it of stores: instead, every
// entry into a block checks that its bytes are still in storage and still mapped at its address.
// Used by the processor thread alone. Its members are defined in executor_block_executor.h, which
// each processor instantiates once.
template <class Arch>
class BasicBlockExecutor {
 public:
  using State = typename Arch::State;
  using Address = typename Arch::Address;
  using Block = typename Arch::Block;

  struct Counters {
    uint64_t translations = 0;
    uint64_t mapping_checks = 0;
    uint64_t stale_blocks = 0;
  };

  // Instructions that a run may begin before it checks its budget, at the end of a block. Bounds
  // how long a request from another thread waits: a few microseconds.
  static constexpr int32_t kBudget = 2048;

  explicit BasicBlockExecutor(State& env);

  // Runs from the PSW address until the budget is spent, a control instruction has run, an
  // exception is pending or the next block needs a lookup. Returns the instructions begun.
  unsigned run();

  void discard_blocks();

  const Counters& counters() const { return counters_; }
  const ModifiedCode& modified_code() const;

 private:
  struct BlockKey {
    uint64_t address;
    uint64_t absolute;
    uint32_t decode_flags;
    bool operator==(const BlockKey&) const = default;
  };
  struct BlockKeyHash {
    size_t operator()(const BlockKey& key) const noexcept {
      return key.address * 0x9E3779B97F4A7C15 ^ key.absolute * 0xC2B2AE3D27D4EB4F ^
             key.decode_flags;
    }
  };

  Block& block_at_psw();
  Block& check_mapping(Block& candidate);
  void translate(Block& block, uint64_t absolute);
  uint64_t absolute_address(const uint8_t* host) const { return host - env_.storage.data(); }

  State& env_;
  // By logical address, absolute address and decode flags. Steps point at blocks, so blocks are
  // discarded only all at once; a stale one is decoded again in place.
  std::unordered_map<BlockKey, Block, BlockKeyHash> blocks_;
  size_t step_count_ = 0;
  typename Arch::JumpCache jump_cache_;
  // With Arch::kModifiedCodeOnDemand made when the first block goes stale: most of the many
  // processors of a machine never need its megabytes.
  std::unique_ptr<ModifiedCode> modified_code_;
  Counters counters_;
};

// Whether the modified-code marks can name this absolute address.
inline bool markable(uint64_t absolute) { return absolute <= UINT32_MAX; }

}  // namespace tormel::engine::s370x::executor
