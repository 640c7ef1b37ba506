#pragma once

#include <optional>
#include <string>

#include "cmd/tormel-consoled/terminal.h"
#include "internal/hostconsole/protocol.h"
#include "pkg/base/log.h"
#include "pkg/rootsock/peer.h"
#include "pkg/rootsock/slots.h"

namespace tormel::consoled {

struct Policy {
  // Nothing is opened without it.
  bool allow = false;
  std::string AdminGroup{rootsock::kDefaultAdminGroup};
  std::string PasswdFile = "/etc/passwd";
};

// Opens terminals on this host for tormeld. Serves any number of connections at once.
class Server {
 public:
  Server(Logger log, rootsock::Admission admission, Policy policy)
      : log_(std::move(log)), admission_(std::move(admission)), policy_(std::move(policy)) {}

  // Answers and closes the connection. If that started a shell, stays to reap it.
  void serve(UniqueFd connection);

 private:
  // These two return the shell, if one was started.
  std::optional<Process> Answer(int connection);
  std::optional<Process> open(const Context& ctx, int connection,
                              const hostconsole::Request& request) const;

  // The errors of these two are the reasons that the peer is given.
  Result<Login> CheckAccount(const std::string& user) const;
  Result<Session> StartSession(const Login& login, const hostconsole::Request& request) const;

  bool authorised(const std::string& name) const;
  void LogRefusal(const std::string& user, std::string_view detail) const;

  const Logger log_;
  const rootsock::Admission admission_;
  const Policy policy_;
  rootsock::Slots slots_;
};

}  // namespace tormel::consoled
