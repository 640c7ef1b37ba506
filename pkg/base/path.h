#pragma once

#include <string>
#include <string_view>

// Purely lexical operations on slash-separated paths; none of them looks at the file system.
namespace tormel {

// Collapses repeated slashes, resolves "." and "..", drops a trailing slash; "" gives ".".
std::string CleanPath(std::string_view path);

// Joins the non-empty elements and cleans the result. An absolute element does not start over.
std::string JoinPath(std::initializer_list<std::string_view> elements);
template <class... Elements>
std::string JoinPath(std::string_view first, const Elements&... rest) {
  return JoinPath({first, std::string_view(rest)...});
}

// Everything before the last element, cleaned.
std::string DirName(std::string_view path);
// The last element, ignoring trailing slashes.
std::string BaseName(std::string_view path);

// True when `path` is `directory` or lies below it. Both must be clean and absolute.
bool PathWithin(std::string_view path, std::string_view directory);

}  // namespace tormel
