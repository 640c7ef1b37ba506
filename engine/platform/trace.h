#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

// Diagnostics on standard error, all off by default. They are switched on from the command line
// before any other thread starts.
namespace tormel::engine {

enum class LogItem : unsigned {
  kInterrupt = 1,      // -d int: interruptions and channel programs
  kMmu = 2,            // -d mmu: address translations
  kUnimplemented = 4,  // -d unimp: operation exceptions
};

namespace detail {
inline unsigned enabled_log_items = 0;
void write_diagnostic(std::string_view text);
}  // namespace detail

inline void log_enable(LogItem item) { detail::enabled_log_items |= static_cast<unsigned>(item); }

inline bool log_enabled(LogItem item) {
  return (detail::enabled_log_items & static_cast<unsigned>(item)) != 0;
}

// Writes the text as it is (bring your own newline) when the item is enabled.
template <typename... Args>
void log_mask(LogItem item, fmt::format_string<Args...> format, Args&&... args) {
  if (log_enabled(item)) [[unlikely]] {
    detail::write_diagnostic(fmt::format(format, std::forward<Args>(args)...));
  }
}

// Enables the trace events whose names match a shell pattern (-trace 'qmp_*').
void trace_enable(std::string pattern);

// Writes the line "<event> <detail>". Events are named after their file and what happened.
void trace(const std::string& event, std::string_view detail);

}  // namespace tormel::engine
