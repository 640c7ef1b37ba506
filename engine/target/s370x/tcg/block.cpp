/*
 * Copies code bytes into aligned 64-bit words with masks, so that a comparison can ignore
 * neighbouring bytes.
 */
#include "engine/target/s370x/tcg/block.h"

namespace tormel::engine::s370x {

Block no_block;

CodeSnapshot::CodeSnapshot(std::span<const uint8_t> code) {
  range_.begin = reinterpret_cast<uintptr_t>(code.data());
  range_.end = range_.begin + code.size();
  const size_t skipped = range_.begin % sizeof(uint64_t);
  first_word_ = code.data() - skipped;
  // Rounds up to whole words: 6 bytes that start 5 into a word need (5 + 6 + 7) / 8 = 2.
  words_.resize((skipped + code.size() + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  for (size_t i = 0; i < code.size(); ++i) {
    Word& word = words_[(skipped + i) / sizeof(uint64_t)];
    const unsigned shift = (skipped + i) % sizeof(uint64_t) * 8;  // the host is little-endian
    word.value |= uint64_t{code[i]} << shift;
    word.mask |= uint64_t{0xFF} << shift;
  }
}

}  // namespace tormel::engine::s370x
