#pragma once

#include <cstdint>
#include <cstring>

#include "engine/platform/byte_order.h"

// Moves and comparisons of byte strings in host memory, with the results that processing one byte
// at a time from left to right gives. Both processors' character instructions use them.
namespace tormel::engine::s370x {

// Most fields that MVC and CLC handle are short; for them, two loads that may overlap cost less
// than the library's call. Neither touches a byte outside the fields.
inline constexpr uint32_t kShortField = 16;

template <typename Word>
inline void copy_two_words(uint8_t* target, const uint8_t* source, uint32_t length) {
  Word head;
  Word tail;
  std::memcpy(&head, source, sizeof(Word));
  std::memcpy(&tail, source + length - sizeof(Word), sizeof(Word));
  std::memcpy(target, &head, sizeof(Word));
  std::memcpy(target + length - sizeof(Word), &tail, sizeof(Word));
}

// As memmove, for 1 to kShortField bytes.
[[gnu::always_inline]] inline void copy_short(uint8_t* target, const uint8_t* source,
                                              uint32_t length) {
  if (length >= 8) return copy_two_words<uint64_t>(target, source, length);
  if (length >= 4) return copy_two_words<uint32_t>(target, source, length);
  if (length >= 2) return copy_two_words<uint16_t>(target, source, length);
  *target = *source;
}

// Bytes behind a difference in the first word are equal in the second if they are in both.
template <typename Word>
inline int compare_two_words(const uint8_t* first, const uint8_t* second, uint32_t length) {
  Word a = load_be<Word>(first);
  Word b = load_be<Word>(second);
  if (a == b) {
    a = load_be<Word>(first + length - sizeof(Word));
    b = load_be<Word>(second + length - sizeof(Word));
  }
  return a == b ? 0 : a < b ? -1 : 1;
}

// As memcmp, for 1 to kShortField bytes.
[[gnu::always_inline]] inline int compare_short(const uint8_t* first, const uint8_t* second,
                                                uint32_t length) {
  if (length >= 8) return compare_two_words<uint64_t>(first, second, length);
  if (length >= 4) return compare_two_words<uint32_t>(first, second, length);
  if (length >= 2) return compare_two_words<uint16_t>(first, second, length);
  return *first - *second;
}

inline void move_host_bytes(uint8_t* target, const uint8_t* source, uint32_t length) {
  const uintptr_t distance = target - source;
  if (distance >= length || distance == 0) {
    if (length <= kShortField) return copy_short(target, source, length);
    std::memmove(target, source, length);
  } else if (distance == 1) {
    std::memset(target, *source, length);
  } else {
    for (uint32_t i = 0; i < length; ++i) target[i] = source[i];
  }
}

}  // namespace tormel::engine::s370x
