#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>
#include <utility>

#include "pkg/base/error.h"

namespace tormel::engine {

// Why an engine operation failed. Such an operation takes an `EngineError&` as its last parameter
// and returns false (or null) once it has filled it with a lower-case message:
//
//   if (address > kLast) return error.set("device {:03x} is out of range", address);
class EngineError {
 public:
  // Records the message and returns false.
  template <typename... Args>
  bool set(fmt::format_string<Args...> format, Args&&... args) {
    message_ = fmt::format(format, std::forward<Args>(args)...);
    return false;
  }

  // Takes over the message of a failure in the shared base and returns false.
  bool set(const tormel::Error& cause) { return set("{}", cause.message()); }

  // Records "<what>: <the system's text for errno>" and returns false.
  bool set_errno(std::string_view what);

  // Puts "<context>: " before the message and returns false.
  bool prepend(std::string_view context) { return set("{}: {}", context, message_); }

  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Prints "<program>: <message>" on standard error.
void error_report(std::string_view message);

// Logs a condition that the engine survives, as a WARN line on standard error.
void warn_report(std::string_view message);

// Reports a condition that the engine cannot survive and ends the process with status 1.
[[noreturn]] void fatal(std::string_view message);

// Run by `fatal` before the process ends, for what must not outlive it, such as a terminal left
// raw; null for nothing. It must be safe to run from any thread.
void set_fatal_cleanup(void (*cleanup)());

}  // namespace tormel::engine
