/*
 * Records a block's code as sixteen-byte chunks, each with a mask of the bytes that do not count.
 */
#include "engine/target/s370x/tcg/code_snapshot.h"

#include <algorithm>
#include <cstring>

namespace tormel::engine::s370x {

CodeSnapshot::CodeSnapshot(std::span<const uint8_t> code)
    : first_(chunk_at(code.data(), code.size())) {
  range_.begin = reinterpret_cast<uintptr_t>(code.data());
  range_.end = range_.begin + code.size();
  // The first chunk is held apart, so 17 to 32 bytes reserve one more.
  if (code.size() > Chunk::kSize) rest_.reserve((code.size() - 1) / Chunk::kSize);
  for (size_t offset = Chunk::kSize; offset < code.size(); offset += Chunk::kSize) {
    rest_.push_back(chunk_at(&code[offset], code.size() - offset));
  }
}

CodeSnapshot::Chunk CodeSnapshot::chunk_at(const uint8_t* code, size_t length) {
  // A chunk starts early rather than reach into the next page, which storage may not have.
  const size_t offset = reinterpret_cast<uintptr_t>(code) % kPageSize;
  const size_t before = offset - std::min(offset, kPageSize - Chunk::kSize);
  // Six bytes of code at the end of a page give before = 10, code_bytes = 0xFC00 and others =
  // 0x03FF.
  const uint32_t code_bytes = ((1u << std::min(length, Chunk::kSize)) - 1) << before;
  Chunk chunk{.host = code - before, .others = ~code_bytes & 0xFFFF};
  std::memcpy(&chunk.bytes, chunk.host, Chunk::kSize);
  return chunk;
}

}  // namespace tormel::engine::s370x
