// tormel-consoled opens a login shell on a pseudo-terminal and hands the terminal to tormeld.

#include <memory>

#include "cmd/tormel-consoled/server.h"
#include "pkg/base/program.h"
#include "pkg/base/stop_signals.h"
#include "pkg/rootsock/service.h"

namespace tormel::consoled {
namespace {

constexpr char kProgram[] = "tormel-consoled";

struct Options {
  rootsock::ServiceFlags service{.socket = hostconsole::kDefaultSocket};
  Policy policy;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  Flags flags(kProgram);
  // The flags write straight into options, so one that is not given leaves the default from
  // Options or Policy in place.
  options.service.AddTo(flags);
  flags.Add("admin-group", &options.policy.AdminGroup,
            "group whose members, with root, may have a terminal");
  flags.Add("passwd", &options.policy.PasswdFile, "where the shell of an account is read from");
  flags.Add("allow", &options.policy.allow, "open terminals on this machine when tormeld asks");
  flags.ParseOrExit(argc, argv);
  return options;
}

Status Run(const Options& options) {
  const auto& [service, policy] = options;
  const Logger log = Logger::ForProgram(service.verbose);
  // Checked before Listen, so that a path that is not absolute ends the program before it takes a
  // connection.
  TRY(rootsock::RequireAbsolutePath("-passwd", policy.PasswdFile));
  // The same group id goes to the socket and to the Admission that vets peers, so the two cannot
  // disagree about the group.
  const gid_t gid = TRY(service.SocketGID());
  const rootsock::Listener listener = TRY(rootsock::Listen(service.socket, gid, kProgram));
  const StopSignals stop;

  // The callback below holds its own shared_ptr, so the server lives as long as any copy of that
  // callback, even if Run has returned while a connection is still being served.
  auto server = std::make_shared<Server>(log, rootsock::Admission{.SocketGID = gid}, policy);
  log.Info("tormel-consoled listening", "socket", listener.address(), "socket_activated",
           listener.activated(), "socket_group", service.socket_group, "admin_group",
           policy.AdminGroup, "allow", policy.allow);
  return rootsock::ServeConnections(stop.context(), listener, log, [server](UniqueFd connection) {
    server->serve(std::move(connection));
  });
}

}  // namespace
}  // namespace tormel::consoled

int main(int argc, char** argv) {
  using namespace tormel::consoled;
  return tormel::RunProgram(kProgram, [&] { return Run(ParseOptions(argc, argv)); });
}
