/*
 * Appends lines under a mutex to a buffer that the logger's lambda co-owns, which lets the logger
 * outlive the CapturedLog.
 */
#include "test/support/captured_log.h"

namespace tormel::test {

Logger CapturedLog::logger() const {
  return Logger(LogLevel::kDebug, [buffer = buffer_](std::string_view line) {
    std::lock_guard lock(buffer->mutex);
    buffer->text += line;
  });
}

std::string CapturedLog::text() const {
  std::lock_guard lock(buffer_->mutex);
  return buffer_->text;
}

}  // namespace tormel::test
