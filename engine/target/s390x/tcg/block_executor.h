#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/block.h"
#include "engine/target/s390x/tcg/translate.h"

namespace tormel::engine::s390x {

// Both give the same results. The interpreter is the reference for tests and benchmarks.
enum class Executor { kBlocks, kInterpreter };

// Runs instructions from blocks that are decoded once. Nothing tells it of stores: instead, every
// entry into a block checks that its bytes are still in storage and still mapped at its address.
// Used by the processor thread alone.
class BlockExecutor {
 public:
  struct Counters {
    uint64_t translations = 0;
    uint64_t mapping_checks = 0;
    uint64_t stale_blocks = 0;
  };

  // Instructions that a run may begin before it checks its budget, at the end of a block. Bounds
  // how long a request from another thread waits: a few microseconds.
  static constexpr int32_t kBudget = 2048;

  explicit BlockExecutor(CpuState& env);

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

  CpuState& env_;
  // By logical address, absolute address and decode flags. Steps point at blocks, so blocks are
  // discarded only all at once; a stale one is decoded again in place.
  std::unordered_map<BlockKey, Block, BlockKeyHash> blocks_;
  size_t step_count_ = 0;
  JumpCache jump_cache_;
  // Made when the first block goes stale: most processors never need its megabytes.
  std::unique_ptr<ModifiedCode> modified_code_;
  Counters counters_;
};

// The state word: all that decoding or the right to fetch depends on, besides the DAT generation.
uint32_t s390_cpu_get_tb_cpu_state(const CpuState& env);

}  // namespace tormel::engine::s390x
