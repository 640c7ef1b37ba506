/*
 * Holds the start-up flags and the accept loop that host services share.
 */
#include "pkg/rootsock/service.h"

#include <system_error>
#include <thread>

#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "pkg/rootsock/account.h"

namespace tormel::rootsock {

void ServiceFlags::AddTo(Flags& flags) {
  flags.Add("socket", &socket, "unix socket to listen on when not started by systemd");
  flags.Add("socket-group", &socket_group, "group that owns the socket and may ask");
  flags.Add("v", &verbose, "log at debug level");
}

Result<gid_t> ServiceFlags::SocketGID() const {
  // Resolved by name when called, so a group that does not exist is an error here.
  return LookupGroupID(socket_group).Wrap("socket group {}", Quote(socket_group));
}

Status RequireAbsolutePath(std::string_view flag, std::string_view path) {
  if (path.starts_with('/')) return {};
  return Errorf("{} must be an absolute path, not {}", flag, Quote(path));
}

Status ServeConnections(const Context& ctx, const Listener& listener, const Logger& log,
                        const std::function<void(UniqueFd connection)>& serve) {
  for (;;) {
    Result<UniqueFd> connection = Accept(ctx, listener.fd());
    // Checked before the result, because an ending context also makes Accept fail and that is a
    // normal stop. A connection accepted just then is closed unserved.
    if (ctx.Done()) return {};
    if (!connection.ok()) return connection.error().Wrap("accepting");
    try {
      // An exception that escapes `serve` would end the whole process; the handler below sees only
      // a failure to start the thread.
      std::thread(serve, *std::move(connection)).detach();
    } catch (const std::system_error& failure) {
      log.Error("could not start a thread for a connection; closing", "error", failure.what());
    }
  }
}

}  // namespace tormel::rootsock
