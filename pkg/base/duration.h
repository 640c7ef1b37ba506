#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tormel {

using namespace std::chrono_literals;

using Duration = std::chrono::nanoseconds;

// "0s", "250ms", "1.5s", "2m0s", "1h0m0s".
std::string FormatDuration(Duration duration);

// Reads a signed sequence of decimal numbers with units ns, us, ms, s, m or h ("1h30m"), or "0".
std::optional<Duration> ParseDuration(std::string_view text);

}  // namespace tormel
