// Force-included when clang-tidy reads the tree. Debian's clang 14 lacks the builtin that the GNU
// library's std::source_location needs, so the header declares nothing; give clang the type.
#pragma once

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {
struct source_location {  // NOLINT(readability-identifier-naming): the standard name
  static constexpr source_location current() noexcept { return {}; }
  constexpr uint_least32_t line() const noexcept { return 0; }
  constexpr uint_least32_t column() const noexcept { return 0; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
