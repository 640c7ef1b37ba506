/*
 * Writes trace lines to standard error for events whose names match at least one enabled shell
 * pattern.
 */
#include "engine/platform/trace.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tormel::engine {
namespace {
// Read without a lock, so patterns must be added before other threads trace.
std::vector<std::string> enabled_patterns;

bool trace_enabled(const std::string& event) {
  return std::ranges::any_of(enabled_patterns, [&](const std::string& pattern) {
    // fnmatch returns 0 for a match.
    return fnmatch(pattern.c_str(), event.c_str(), 0) == 0;
  });
}

}  // namespace

void detail::write_diagnostic(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void trace_enable(std::string pattern) { enabled_patterns.push_back(std::move(pattern)); }

void trace(const std::string& event, std::string_view detail) {
  if (trace_enabled(event)) detail::write_diagnostic(fmt::format("{} {}\n", event, detail));
}

}  // namespace tormel::engine
