/*
 * Provides the one listening socket of a service, either taken over from systemd or created at a
 * path. Listen asks ActivationFD first and falls back to Create only when no socket was passed.
 * Both ways end in a Listener that owns the descriptor and knows whether the socket file is its
 * own to remove. Creation narrows the umask, then sets the group, then widens the mode, and that
 * order keeps others out meanwhile.
 */
#include "pkg/rootsock/listener.h"

#include <unistd.h>

#include <cstddef>
#include <cstdlib>

#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"

namespace tormel::rootsock {
namespace {

// Passed descriptors start at 3 in systemd's protocol, right after standard error.
constexpr int kFirstPassedFd = 3;
constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kSocketMode = 0660;
// Leaves 0600 of the 0777 that a new socket file would otherwise get.
constexpr mode_t kOwnerOnlyMask = 0177;

std::string FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Result<int> SocketOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return SystemError("getsockopt");
  return value;
}

Result<std::string> BoundAddress(int fd) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return SystemError("getsockname");
  }
  // An unnamed socket has no path bytes, which gives an empty name. The kernel can report more
  // than the buffer holds, hence the minimum.
  const size_t used = std::min<size_t>(length, sizeof address) - offsetof(sockaddr_un, sun_path);
  std::string name(address.sun_path, used);
  // A leading null byte followed by "abc" reads "@abc"; without this the cut at the first null
  // would leave nothing.
  if (name.starts_with('\0')) name[0] = '@';  // The abstract namespace.
  return name.substr(0, name.find('\0'));
}

Result<Listener> Adopt(int passed) {
  // Child processes, or a second call to Listen, must not take the descriptor for theirs.
  for (const char* name : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) unsetenv(name);
  // Owned from here on, so each failure below closes it.
  UniqueFd fd(passed);
  // No other kind of socket can tell who its peer is.
  if (TRY(SocketOption(passed, SO_DOMAIN)) != AF_UNIX ||
      TRY(SocketOption(passed, SO_TYPE)) != SOCK_STREAM ||
      !TRY(SocketOption(passed, SO_ACCEPTCONN))) {
    return Error("not a listening unix stream socket");
  }
  if (fcntl(passed, F_SETFD, FD_CLOEXEC) != 0 || fcntl(passed, F_SETFL, O_NONBLOCK) != 0) {
    return SystemError("fcntl");
  }
  std::string address = TRY(BoundAddress(passed));
  return Listener(std::move(fd), std::move(address), /*activated=*/true);
}

void RemoveStaleSocket(const std::string& path) {
  struct stat info;
  // lstat does not follow links, so a link to a socket stays. Whatever stays makes the bind fail.
  if (lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) unlink(path.c_str());
}

// Nobody else may connect before the file has its proper group.
Result<UniqueFd> ListenForOwnerOnly(const std::string& path) {
  Defer restore([previous = umask(kOwnerOnlyMask)] { umask(previous); });
  return ListenUnix(path);
}

Result<Listener> Create(const std::string& path, gid_t gid) {
  TRY(MakeDirs(DirName(path), kDirectoryMode));
  RemoveStaleSocket(path);
  UniqueFd fd = TRY(ListenForOwnerOnly(path).Wrap("listening on {}", path));
  // Built before the ownership changes, so that a failure below removes the new file again.
  Listener listener(std::move(fd), path, /*activated=*/false);
  if (TEMP_FAILURE_RETRY(chown(path.c_str(), 0, gid)) != 0) {
    return Errorf("giving {} to its group: {}", path, SystemError("chown", path));
  }
  // Comes after chown: group access given earlier would go to the group the file was created with.
  if (chmod(path.c_str(), kSocketMode) != 0) return SystemError("chmod", path);
  return listener;
}

}  // namespace

Listener::~Listener() {
  // A Listener that was moved from holds no descriptor and must leave the file to its successor.
  if (fd_.valid() && !activated_) unlink(address_.c_str());
}

Result<std::optional<int>> ActivationFD(const Getenv& getenv, pid_t pid, std::string_view program) {
  // The variables may be inherited from a parent that was the one activated; a missing or
  // malformed number matches no process.
  if (ParseInt<pid_t>(getenv("LISTEN_PID")) != pid) return std::nullopt;
  const int count = ParseInt<int>(getenv("LISTEN_FDS")).value_or(0);
  if (count <= 0) return std::nullopt;
  if (count == 1) return kFirstPassedFd;
  // More than one is an error, since ignoring the rest would leave their clients unanswered.
  return Errorf("systemd passed {} sockets; {} listens on exactly one", count, program);
}

Result<Listener> Listen(const std::string& path, gid_t gid, std::string_view program) {
  const std::optional<int> passed = TRY(ActivationFD(FromEnvironment, getpid(), program));
  if (passed) return Adopt(*passed).Wrap("using the socket systemd passed");
  return Create(path, gid);
}

}  // namespace tormel::rootsock
