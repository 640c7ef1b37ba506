#pragma once

#include <malloc.h>

#include <cstddef>

namespace tormel::test {

// The bytes that the allocator has handed out and not got back, large blocks in mappings of their
// own among them: what a structure costs. Constant where a sanitizer keeps its own books.
inline size_t HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

}  // namespace tormel::test
