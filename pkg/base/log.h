#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/base/duration.h"
#include "pkg/base/error.h"

namespace tormel {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

// Writes lines of the form `time=... level=... msg=... key=value`. Cheap to copy and safe to use
// from any thread. The arguments after the message alternate keys and values:
//   log.Warn("terminal refused", "user", name, "error", error);
class Logger {
 public:
  // Receives each whole line, newline included, possibly from several threads at once.
  using Output = std::function<void(std::string_view line)>;

  // To standard error, from INFO upwards.
  Logger() : Logger(LogLevel::kInfo) {}
  explicit Logger(LogLevel level);
  Logger(LogLevel level, Output output) : level_(level), output_(std::move(output)) {}
  // The logger of a program, given its -v flag.
  static Logger ForProgram(bool verbose) {
    return Logger(verbose ? LogLevel::kDebug : LogLevel::kInfo);
  }

  void Debug(std::string_view message, const auto&... pairs) const {
    Log(LogLevel::kDebug, message, pairs...);
  }
  void Info(std::string_view message, const auto&... pairs) const {
    Log(LogLevel::kInfo, message, pairs...);
  }
  void Warn(std::string_view message, const auto&... pairs) const {
    Log(LogLevel::kWarn, message, pairs...);
  }
  void Error(std::string_view message, const auto&... pairs) const {
    Log(LogLevel::kError, message, pairs...);
  }

  void Log(LogLevel level, std::string_view message, const auto&... pairs) const {
    if (level < level_) return;
    std::string line = StartLine(level, message);
    AppendPairs(line, pairs...);
    output_(line += '\n');
  }

 private:
  static std::string StartLine(LogLevel level, std::string_view message);
  static void AppendPair(std::string& line, std::string_view key, std::string_view value);

  static void AppendPairs(std::string&) {}
  template <class T>
  static void AppendPairs(std::string& line, std::string_view key, const T& value,
                          const auto&... rest) {
    if constexpr (std::is_convertible_v<T, Duration>) {
      AppendPair(line, key, FormatDuration(value));
    } else {
      AppendPair(line, key, fmt::format("{}", value));
    }
    AppendPairs(line, rest...);
  }

  LogLevel level_;
  Output output_;
};

}  // namespace tormel
