#include "pkg/base/fd.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace tormel {
namespace {

constexpr size_t kChunkSize = 16384;

int PollTimeout(const Context& ctx) {
  if (!ctx.deadline()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline() - Context::Clock::now());
  return std::clamp<int64_t>(left.count(), 0, INT_MAX);
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Status WaitFd(const Context& ctx, int fd, short events) {
  UniqueFd canceled;
  if (ctx.stop_token().stop_possible()) {
    canceled.Reset(eventfd(0, EFD_CLOEXEC));
    if (!canceled.valid()) return SystemError("eventfd");
  }
  std::stop_callback wake(ctx.stop_token(), [&] { eventfd_write(canceled.get(), 1); });
  for (;;) {
    TRY(ctx.Check());
    pollfd waits[] = {{fd, events}, {canceled.get(), POLLIN}};
    if (poll(waits, std::size(waits), PollTimeout(ctx)) < 0 && errno != EINTR) {
      return SystemError("poll");
    }
    if (waits[0].revents) return {};
  }
}

Result<size_t> ReadSome(const Context& ctx, int fd, std::span<char> buffer) {
  for (;;) {
    TRY(ctx.Check());
    ssize_t count = read(fd, buffer.data(), buffer.size());
    if (count >= 0) return count;
    if (errno == EAGAIN) {
      TRY(WaitFd(ctx, fd, POLLIN));
    } else if (errno != EINTR) {
      return Error::FromErrno();
    }
  }
}

Status WriteAll(const Context& ctx, int fd, std::string_view data) {
  while (!data.empty()) {
    TRY(ctx.Check());
    ssize_t count = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (count < 0 && errno == ENOTSOCK) count = write(fd, data.data(), data.size());
    if (count >= 0) {
      data.remove_prefix(count);
    } else if (errno == EAGAIN) {
      TRY(WaitFd(ctx, fd, POLLOUT));
    } else if (errno != EINTR) {
      return Error::FromErrno();
    }
  }
  return {};
}

Result<std::string> ReadAll(const Context& ctx, int fd) {
  std::string data;
  char chunk[kChunkSize];
  while (size_t count = TRY(ReadSome(ctx, fd, chunk))) data.append(chunk, count);
  return data;
}

Result<std::string> ReadOnlyLine(const Context& ctx, int fd, size_t limit) {
  std::string line;
  char chunk[kChunkSize];
  while (line.size() < limit && !line.ends_with('\n')) {
    size_t count = TRY(ReadSome(ctx, fd, {chunk, std::min(kChunkSize, limit - line.size())}));
    if (count == 0) break;
    const char* newline = std::find(chunk, chunk + count, '\n');
    line.append(chunk, std::min<size_t>(newline - chunk + 1, count));
  }
  return line;
}

}  // namespace tormel
