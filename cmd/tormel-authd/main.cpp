// tormel-authd does for tormeld what needs root: it checks sign-in passwords through PAM, sets
// passwords, manages host accounts and stops or restarts the host.

#include <memory>

#include "cmd/tormel-authd/server.h"
#include "pkg/base/program.h"
#include "pkg/base/stop_signals.h"
#include "pkg/rootsock/service.h"

namespace tormel::authd {
namespace {

constexpr char kProgram[] = "tormel-authd";

// The defaults stand for whatever the command line leaves out, because the flags write straight
// into these members.
struct Options {
  rootsock::ServiceFlags service{.socket = auth::kDefaultSocket};
  Policy policy;
  Host host;
};

void AddPolicyFlags(Flags& flags, Policy& policy) {
  flags.Add("service", &policy.service, "PAM service name");
  flags.Add("admin-group", &policy.AdminGroup, "group whose members, with root, may sign in");
  flags.Add("allow-shell", &policy.AllowShell,
            "let accounts created from the console have a login shell and a home directory");
  flags.Add("allow-privileged-reset", &policy.AllowPrivilegedReset,
            "allow password recovery for members of the sudo, wheel, admin and root groups (root "
            "itself never)");
  flags.Add("allow-power", &policy.AllowPower,
            "let the console stop or restart the machine this runs on");
}

void AddToolFlags(Flags& flags, Host& host) {
  flags.Add("chpasswd", &host.passwords.Path,
            "chpasswd binary used to set a password after recovery");
  flags.Add("useradd", &host.users.UserAdd, "useradd binary used to create an account");
  flags.Add("usermod", &host.users.UserMod, "usermod binary used to lock and unlock one");
  flags.Add("userdel", &host.users.UserDel, "userdel binary used to remove one");
  flags.Add("shell", &host.users.Shell, "the shell an account with shell access is given");
  flags.Add("nologin", &host.users.Nologin, "the shell an account without it is given");
  flags.Add("systemctl", &host.power.Systemctl,
            "systemctl binary used to stop or restart this machine");
}

// `flags` holds pointers into `options`, so parsing has to finish before the function returns.
// Nothing uses the pointers after that.
Options ParseOptions(int argc, char** argv) {
  Options options;
  Flags flags(kProgram);
  options.service.AddTo(flags);
  AddPolicyFlags(flags, options.policy);
  AddToolFlags(flags, options.host);
  flags.ParseOrExit(argc, argv);
  return options;
}

Status Run(const Options& options) {
  // These names refer to the members of `options` and copy nothing, so the caller must keep it
  // alive until this returns.
  const auto& [service, policy, host] = options;
  const Logger log = Logger::ForProgram(service.verbose);
  // One group id serves twice: it is given to the socket and, through Admission, to the check on
  // each peer. Looking it up first means that an unknown group stops the start before there is a
  // socket.
  const gid_t gid = TRY(service.SocketGID());
  const rootsock::Listener listener = TRY(rootsock::Listen(service.socket, gid, kProgram));
  const StopSignals stop;
  TRY(rootsock::RequireAbsolutePath("-chpasswd", host.passwords.Path));
  // The systemctl path matters only when power operations are allowed, so a wrong one does not
  // keep a host without them from starting.
  if (policy.AllowPower) TRY(rootsock::RequireAbsolutePath("-systemctl", host.power.Systemctl));

  // The handler below holds the server by shared pointer, so copies of the handler still share one
  // set of slots, and the server lives as long as the last copy. Separate servers would let two
  // operations on the same account overlap.
  auto server = std::make_shared<Server>(log, rootsock::Admission{.SocketGID = gid},
                                         Decisions(log, policy, host));
  log.Info("tormel-authd listening", "socket", listener.address(), "socket_activated",
           listener.activated(), "service", policy.service, "admin_group", policy.AdminGroup,
           "socket_group", service.socket_group, "allow_privileged_reset",
           policy.AllowPrivilegedReset, "allow_shell", policy.AllowShell, "allow_power",
           policy.AllowPower);
  // The handler owns the connection and `serve` only borrows its descriptor. It is closed once
  // `serve` returns, and when no reply was sent, that close is all the daemon sees.
  return rootsock::ServeConnections(stop.context(), listener, log, [server](UniqueFd connection) {
    server->serve(connection.get());
  });
}

}  // namespace
}  // namespace tormel::authd

int main(int argc, char** argv) {
  using namespace tormel::authd;
  // The parsed options are a temporary that lives until Run returns, which is what makes its
  // references into them valid.
  return tormel::RunProgram(kProgram, [&] { return Run(ParseOptions(argc, argv)); });
}
