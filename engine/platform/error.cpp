/*
 * Builds failure messages and ends the process when a failure cannot be survived. The one piece of
 * state is the cleanup pointer, atomic because any thread may reach the fatal path.
 */
#include "engine/platform/error.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "pkg/base/log.h"

namespace tormel::engine {
namespace {

std::atomic<void (*)()> fatal_cleanup = nullptr;

}  // namespace

bool EngineError::set_errno(std::string_view what) { return set(SystemError(what)); }

void error_report(std::string_view message) {
  std::fputs(fmt::format("{}: {}\n", program_invocation_short_name, message).c_str(), stderr);
}

void warn_report(std::string_view message) { Logger().Warn(message); }

void set_fatal_cleanup(void (*cleanup)()) { fatal_cleanup = cleanup; }

void fatal(std::string_view message) {
  error_report(message);
  // Loaded once, so the null test and the call use the same pointer even if another thread
  // replaces it.
  if (void (*cleanup)() = fatal_cleanup.load()) cleanup();
  // Other threads are still running, so static objects must not be destroyed.
  std::_Exit(EXIT_FAILURE);
}

}  // namespace tormel::engine
