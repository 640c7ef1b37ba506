#include "pkg/base/log.h"

#include <cstdio>

#include "pkg/base/text.h"
#include "pkg/base/time.h"

namespace tormel {

// One call per line: the stream's own lock keeps the lines of different threads apart.
Logger::Logger(LogLevel level)
    : Logger(level,
             [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }) {}

std::string Logger::StartLine(LogLevel level, std::string_view message) {
  constexpr std::string_view kLevelNames[] = {"DEBUG", "INFO", "WARN", "ERROR"};
  constexpr size_t kThroughMilliseconds = sizeof("2006-01-02T15:04:05.000") - 1;
  std::string line =
      fmt::format("time={}Z level={}", Time::Now().FormatFixed().substr(0, kThroughMilliseconds),
                  kLevelNames[static_cast<int>(level)]);
  AppendPair(line, "msg", message);
  return line;
}

void Logger::AppendPair(std::string& line, std::string_view key, std::string_view value) {
  std::string quoted = Quote(value);
  const bool needs_escapes = quoted.size() != value.size() + 2;
  const bool plain = !value.empty() && !needs_escapes && value.find_first_of(" =") == value.npos;
  line += fmt::format(" {}={}", key, plain ? value : quoted);
}

}  // namespace tormel
