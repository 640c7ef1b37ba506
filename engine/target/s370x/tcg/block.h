#pragma once

#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/target/s370x/tcg/step.h"

namespace tormel::engine::s370x {

// A copy of the bytes that a block was decoded from, in a form that is quick to compare.
class CodeSnapshot {
 public:
  CodeSnapshot() = default;
  // REQUIRES: the code lies in one page of storage, which is a page of the host too.
  explicit CodeSnapshot(std::span<const uint8_t> code);

  CodeRange range() const { return range_; }
  std::span<const uint8_t> current_bytes() const {
    return {reinterpret_cast<const uint8_t*>(range_.begin), range_.end - range_.begin};
  }

  // Whether storage still holds the same bytes. REQUIRES: the snapshot was made of code.
  bool unchanged() const noexcept {
    if (!first_.unchanged()) return false;
    for (const Chunk& chunk : rest_) {
      if (!chunk.unchanged()) return false;
    }
    return true;
  }

 private:
  // Sixteen bytes of storage, of which those in `others` are not code.
  struct Chunk {
    static constexpr size_t kSize = sizeof(__m128i);

    bool unchanged() const noexcept {
      const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(host));
      return (_mm_movemask_epi8(_mm_cmpeq_epi8(current, bytes)) | others) == 0xFFFF;
    }

    __m128i bytes;
    const uint8_t* host;
    uint32_t others;  // one bit for each byte
  };

  static Chunk chunk_at(const uint8_t* code, size_t length);

  CodeRange range_;
  Chunk first_{};  // all that most blocks need
  std::vector<Chunk> rest_;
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
