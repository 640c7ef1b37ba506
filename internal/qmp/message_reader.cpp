#include "internal/qmp/message_reader.h"

#include "internal/qmp/monitor.h"
#include "pkg/base/fd.h"

namespace tormel::qmp {
namespace {

constexpr size_t kReadSize = 4096;

}  // namespace

Result<std::string> MessageReader::Next(const Context& ctx) {
  for (;;) {
    if (std::optional<size_t> length = scanner_.Scan(buffered_)) {
      std::string message = buffered_.substr(0, *length);
      buffered_.erase(0, *length);
      return message;
    }
    char chunk[kReadSize];
    Result<size_t> count = ReadSome(ctx, fd_, chunk);
    // A peer that goes away with our bytes unread resets the connection instead of ending it.
    if (count.ok() ? *count == 0 : count.error().IsErrno(ECONNRESET)) return ErrMonitorClosed;
    buffered_.append(chunk, TRY(count));
  }
}

}  // namespace tormel::qmp
