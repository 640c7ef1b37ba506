#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/target/s370x/tcg/step.h"

namespace tormel::engine::s370x {

// A copy of the bytes that a block was decoded from, in a form that is quick to compare.
class CodeSnapshot {
 public:
  CodeSnapshot() = default;
  explicit CodeSnapshot(std::span<const uint8_t> code);

  CodeRange range() const { return range_; }
  std::span<const uint8_t> current_bytes() const {
    return {reinterpret_cast<const uint8_t*>(range_.begin), range_.end - range_.begin};
  }

  // Whether storage still holds the same bytes.
  bool unchanged() const noexcept {
    const uint8_t* host = first_word_;
    for (const Word& word : words_) {
      uint64_t current;
      std::memcpy(&current, host, sizeof current);
      if ((current & word.mask) != word.value) return false;
      host += sizeof current;
    }
    return true;
  }

 private:
  // The aligned doublewords that the code touches, without the bytes that are not code.
  struct Word {
    uint64_t value;
    uint64_t mask;
  };

  CodeRange range_;
  const uint8_t* first_word_ = nullptr;
  std::vector<Word> words_;
};

// Consecutive instructions within one 2 KB block of storage, up to the first that branches or is a
// control instruction.
struct Block {
  uint32_t address = 0;
  uint32_t decode_flags = 0;  // the bits of the state word that decoding depends on
  // The RunningBlock::context under which `address` was last found to lead to `code`; never 0 for a
  // block that may run.
  uint64_t verified_context = 0;
  CodeSnapshot code;
  std::vector<Step> steps;

  bool is_verified(uint32_t wanted, uint64_t context) const noexcept {
    return address == wanted && verified_context == context;
  }
};

// Matches nothing, and saves a test for null wherever a block is not known yet.
extern Block no_block;

// The block last entered at each address, give or take collisions.
class JumpCache {
 public:
  JumpCache() { clear(); }

  Block*& at(uint32_t address) { return blocks_[address / 2 % blocks_.size()]; }
  void clear() { blocks_.fill(&no_block); }

 private:
  std::array<Block*, 16384> blocks_;
};

}  // namespace tormel::engine::s370x
