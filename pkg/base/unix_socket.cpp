/*
 * Creates, connects, binds and accepts sockets, and returns failures as results. A path is turned
 * into an address before a socket is made for it, so a bad path costs no descriptor. Because the
 * descriptors do not block, the waits in Connect and Accept go through the caller's context, whose
 * end also ends the wait.
 */
#include "pkg/base/unix_socket.h"

#include <poll.h>

#include <cstddef>

namespace tormel {
namespace {

constexpr int kSocketFlags = SOCK_NONBLOCK | SOCK_CLOEXEC;

Result<UniqueFd> NewSocket(int type) {
  UniqueFd fd(socket(AF_UNIX, type | kSocketFlags, 0));
  if (!fd.valid()) return SystemError("socket");
  return fd;
}

Result<UniqueFd> Connect(const Context& ctx, const std::string& path) {
  TRY(ctx.Check());
  UnixAddress address = TRY(UnixAddress::Of(path));
  UniqueFd fd = TRY(NewSocket(SOCK_STREAM));
  while (connect(fd.get(), address.get(), address.length) != 0) {
    if (errno != EAGAIN) return SystemError("connect");
    // The listener's backlog is full, and there is no event that says when it has room again.
    TRY(ctx.Sleep(10ms));
  }
  return fd;
}

Result<UniqueFd> Bind(const std::string& path, int type) {
  UnixAddress address = TRY(UnixAddress::Of(path));
  UniqueFd fd = TRY(NewSocket(type));
  if (bind(fd.get(), address.get(), address.length) != 0) return SystemError("bind");
  return fd;
}

}  // namespace

Result<UnixAddress> UnixAddress::Of(std::string_view path) {
  // On Linux a leading NUL would select the abstract namespace, and a later one would end the file
  // name early.
  if (path.empty() || path.find('\0') != path.npos) return Error::FromErrno(EINVAL);
  if (path.size() > kMaxSocketPathLength) return Error::FromErrno(ENAMETOOLONG);
  // The initialiser zeroes the rest of sun_path, which supplies the terminating NUL that the copy
  // does not write.
  UnixAddress result{{.sun_family = AF_UNIX}};
  path.copy(result.address.sun_path, path.size());
  // The 1 counts that NUL: "/run/x" gives 2 + 6 + 1 = 9 on Linux.
  result.length = offsetof(sockaddr_un, sun_path) + path.size() + 1;
  return result;
}

Result<UniqueFd> DialUnix(const Context& ctx, const std::string& path) {
  return Connect(ctx, path).Wrap("dial unix {}", path);
}

Result<UniqueFd> BindUnix(const std::string& path, int type) {
  return Bind(path, type).Wrap("listen {} {}", type == SOCK_DGRAM ? "unixgram" : "unix", path);
}

Result<UniqueFd> ListenUnix(const std::string& path) {
  UniqueFd fd = TRY(BindUnix(path, SOCK_STREAM));
  if (listen(fd.get(), SOMAXCONN) != 0) return SystemError("listen unix", path);
  return fd;
}

Result<UniqueFd> Accept(const Context& ctx, int listener) {
  for (;;) {
    TRY(WaitFd(ctx, listener, POLLIN));
    UniqueFd connection(accept4(listener, nullptr, nullptr, kSocketFlags));
    if (connection.valid()) return connection;
    // Readiness is no promise: another accepting thread may take the connection, or the peer may
    // give up first. Those cases wait again, while other errors end the loop.
    if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) return SystemError("accept");
  }
}

}  // namespace tormel
