#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/target/s370x/tcg/block.h"
#include "engine/target/s390x/tcg/step.h"

namespace tormel::engine::s390x {

// The copy of a block's bytes is the System/370 executor's: it knows nothing of addresses.
using s370x::CodeSnapshot;

// Consecutive instructions within one 4 KiB frame of storage, up to the first that branches or is
// a control instruction.
struct Block {
  uint64_t address = 0;
  uint32_t decode_flags = 0;  // the bits of the state word that decoding depends on
  // The RunningBlock::context under which `address` was last found to lead to `code`; never 0 for a
  // block that may run.
  uint64_t verified_context = 0;
  CodeSnapshot code;
  std::vector<Step> steps;

  bool is_verified(uint64_t wanted, uint64_t context) const noexcept {
    return address == wanted && verified_context == context;
  }
};

// Matches nothing, and saves a test for null wherever a block is not known yet.
extern Block no_block;

// The block last entered at each address, give or take collisions.
class JumpCache {
 public:
  JumpCache() { clear(); }

  Block*& at(uint64_t address) { return blocks_[address / 2 % blocks_.size()]; }
  void clear() { blocks_.fill(&no_block); }

 private:
  std::array<Block*, 16384> blocks_;
};

}  // namespace tormel::engine::s390x
