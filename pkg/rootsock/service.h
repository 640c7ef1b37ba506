#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/base/fd.h"
#include "pkg/base/flags.h"
#include "pkg/base/log.h"
#include "pkg/rootsock/listener.h"

// What the main functions of the host services have in common.
namespace tormel::rootsock {

// The command-line flags that every service has.
struct ServiceFlags {
  std::string socket;
  std::string socket_group = "tormel";
  bool verbose = false;

  void AddTo(Flags& flags);
  Result<gid_t> SocketGID() const;
};

// `flag` is the flag's name with its hyphen.
Status RequireAbsolutePath(std::string_view flag, std::string_view path);

// Serves each connection on a thread of its own until the context ends. The threads are not waited
// for: each has a copy of `serve`, which must keep alive whatever it uses.
Status ServeConnections(const Context& ctx, const Listener& listener, const Logger& log,
                        const std::function<void(UniqueFd connection)>& serve);

}  // namespace tormel::rootsock
