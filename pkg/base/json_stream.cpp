#include "pkg/base/json_stream.h"

#include <algorithm>

namespace tormel::json {
namespace {

bool IsOneOf(char c, std::string_view set) { return set.find(c) != set.npos; }

}  // namespace

std::optional<size_t> ValueScanner::Scan(std::string_view buffered) {
  while (position_ < buffered.size()) {
    const char c = buffered[position_++];
    if (in_bare_word_) {
      if (IsOneOf(c, " \t\r\n{}[]\"")) return Finish(position_ - 1);
    } else if (escaped_) {
      escaped_ = false;
    } else if (in_string_) {
      escaped_ = c == '\\';
      in_string_ = c != '"';
      if (!in_string_ && depth_ == 0) return Finish(position_);
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      max_depth_ = std::max(max_depth_, ++depth_);
    } else if (c == '}' || c == ']') {
      if (depth_ <= 1) return Finish(position_);
      --depth_;
    } else if (depth_ == 0 && !IsOneOf(c, " \t\r\n")) {
      in_bare_word_ = true;
    }
  }
  return std::nullopt;
}

size_t ValueScanner::Finish(size_t length) {
  position_ = depth_ = 0;
  in_bare_word_ = false;
  return length;
}

std::string_view FirstValue(std::string_view text) {
  return text.substr(0, ValueScanner().Scan(text).value_or(text.size()));
}

}  // namespace tormel::json
