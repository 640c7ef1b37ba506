/*
 * Writes an argument list so that a POSIX shell reads back the same words, and checks engine
 * paths. Both rest on IsSafe, so a character added there is also allowed in paths.
 */
#include "internal/launcher/shell_quote.h"

#include <algorithm>

namespace tormel::launcher {
namespace {

constexpr std::string_view kSafePunctuation = "@%_+=:,./-";

bool IsSafe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kSafePunctuation.find(c) != kSafePunctuation.npos;
}

std::string ShellQuote(const std::string& word) {
  // An empty word needs its quotes, or the shell would drop it.
  if (!word.empty() && std::ranges::all_of(word, IsSafe)) return word;
  // A single quote closes the string, adds an escaped quote and reopens it.
  return "'" + ReplaceAll(word, "'", R"('\'')") + "'";
}

}  // namespace

std::string Quote(const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
  std::ranges::transform(arguments, std::back_inserter(words), ShellQuote);
  return Join(words, " ");
}

Status CheckEnginePath(std::string_view engine_path) {
  if (std::ranges::all_of(engine_path, IsSafe)) return {};
  return Errorf("the engine path {} may hold only ASCII letters, digits and the characters {}",
                Quote(engine_path), kSafePunctuation);
}

}  // namespace tormel::launcher
