#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/fd.h"

namespace tormel::rootsock {

// A listening unix stream socket, non-blocking and close-on-exec.
class Listener {
 public:
  Listener(UniqueFd fd, std::string address, bool activated)
      : fd_(std::move(fd)), address_(std::move(address)), activated_(activated) {}
  Listener(Listener&&) = default;
  // Removes the socket file, unless it is the service manager's.
  ~Listener();

  int fd() const { return fd_.get(); }
  const std::string& address() const { return address_; }
  // True when the socket was passed by systemd.
  bool activated() const { return activated_; }

 private:
  UniqueFd fd_;
  std::string address_;
  bool activated_;
};

// The value of an environment variable; empty when it is unset.
using Getenv = std::function<std::string(const char* name)>;

// The descriptor that systemd passed to process `pid`, or nothing when it passed none.
Result<std::optional<int>> ActivationFD(const Getenv& getenv, pid_t pid, std::string_view program);

// Takes over the socket that systemd passed, or else makes one at `path` that only root and the
// group `gid` can use.
// REQUIRES: no other thread is running; the environment and the umask are changed.
Result<Listener> Listen(const std::string& path, gid_t gid, std::string_view program);

}  // namespace tormel::rootsock
