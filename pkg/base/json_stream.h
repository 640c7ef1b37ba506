#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tormel::json {

// Finds where the first JSON value of a stream ends, without judging whether it is well formed.
class ValueScanner {
 public:
  // `buffered` is the stream from the start of the value; successive calls pass ever longer
  // prefixes of it and only the new bytes are scanned. Returns the value's length, leading white
  // space included, once it is complete, and is then ready for the next value. A bare number or
  // literal is complete only when something follows it.
  std::optional<size_t> Scan(std::string_view buffered);

  // The deepest nesting seen since the scanner was made.
  size_t max_depth() const { return max_depth_; }

 private:
  size_t Finish(size_t length);

  size_t position_ = 0;
  size_t depth_ = 0;
  size_t max_depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool in_bare_word_ = false;
};

// The first value of `text` without whatever follows it; all of `text` when no value ends in it.
std::string_view FirstValue(std::string_view text);

}  // namespace tormel::json
