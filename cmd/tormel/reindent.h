#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tormel::cli {

// One JSON value laid out with two spaces a level. Tokens are copied as they were sent, so key
// order, numbers and string escapes stay exactly as the daemon wrote them. Nothing when the text
// is not one JSON value (or nests too deeply to be worth laying out).
std::optional<std::string> Reindent(std::string_view text);

}  // namespace tormel::cli
