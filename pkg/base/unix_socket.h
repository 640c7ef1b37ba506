#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

#include "pkg/base/context.h"
#include "pkg/base/fd.h"

// Every descriptor made here is non-blocking and close-on-exec.
namespace tormel {

inline constexpr size_t kMaxSocketPathLength = sizeof(sockaddr_un::sun_path) - 1;

struct UnixAddress {
  // Refuses a path that is empty, holds a NUL or is too long, instead of cutting it short.
  static Result<UnixAddress> Of(std::string_view path);

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }

  sockaddr_un address;
  socklen_t length;
};

// Connects to a stream socket; errors begin with "dial unix <path>: ".
Result<UniqueFd> DialUnix(const Context& ctx, const std::string& path);

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to `path`. The caller removes the file,
// and any stale one beforehand.
Result<UniqueFd> BindUnix(const std::string& path, int type);
Result<UniqueFd> ListenUnix(const std::string& path);

// The next connection of a non-blocking listener of any family.
Result<UniqueFd> Accept(const Context& ctx, int listener);

}  // namespace tormel
