#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <span>
#include <vector>

#include "engine/target/s370x/cpu_state.h"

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

}  // namespace tormel::engine::s370x
