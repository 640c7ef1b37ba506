#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace tormel {

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Waits until `fd` has one of the poll `events`, an error or a hang-up, or the context ends.
Status WaitFd(const Context& ctx, int fd, short events);

// The context bounds these two only when the descriptor is non-blocking.
// Reads at least one byte; 0 means the end of the stream.
Result<size_t> ReadSome(const Context& ctx, int fd, std::span<char> buffer);
// Never raises SIGPIPE on a socket.
Status WriteAll(const Context& ctx, int fd, std::string_view data);

// Reads until the end of the stream.
Result<std::string> ReadAll(const Context& ctx, int fd);

// For connections that carry one line each way: reads through the first newline, the end of the
// stream or `limit` bytes, whichever comes first. Bytes after the newline may be consumed and lost.
Result<std::string> ReadOnlyLine(const Context& ctx, int fd, size_t limit);

}  // namespace tormel
