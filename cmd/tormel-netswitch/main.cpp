// tormel-netswitch is the Ethernet switch of one internal network.

#include <csignal>
#include <thread>

#include "internal/vnet/port_list.h"
#include "internal/vnet/server.h"
#include "pkg/base/flags.h"
#include "pkg/base/program.h"

namespace tormel::vnet {
namespace {

constexpr char kProgram[] = "tormel-netswitch";

struct Options {
  std::string socket;
  int64_t mtu = 1500;
  std::string ports = "[]";
  std::string ports_file;
  std::string capture;
  bool verbose = false;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  Flags flags(kProgram);
  flags.Add("socket", &options.socket, "switch socket path (required)");
  flags.Add("mtu", &options.mtu, "MTU for this internal network");
  flags.Add("ports", &options.ports,
            R"(attached Execution Spaces as JSON: [{"execution_space_id":"...","addr":"..."}])");
  flags.Add("ports-file", &options.ports_file,
            "file holding the port list, re-read on SIGHUP so an Execution Space attached later is "
            "admitted");
  flags.Add("capture", &options.capture,
            "write a pcap of all traffic to this path; off unless given");
  flags.Add("v", &options.verbose, "log at debug level");
  flags.ParseOrExit(argc, argv);
  return options;
}

// They stay blocked for good and are taken with sigwait.
sigset_t BlockControlSignals(const Options& options) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (!options.ports_file.empty()) sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

void ReloadUntilStopped(const sigset_t& signals, Switch& sw, const std::string& ports_file,
                        const Logger& log) {
  for (int received = 0; sigwait(&signals, &received) == 0 && received == SIGHUP;) {
    if (Status reloaded = ReloadPorts(sw, ports_file); reloaded.ok()) {
      log.Info("internal network: ports reloaded", "ports", sw.Ports().size());
    } else {
      log.Error("internal network: reloading ports", "error", reloaded.error());
    }
  }
}

Status Run(const Options& options) {
  // Before the socket exists: the daemon may signal the moment it sees the file.
  const sigset_t signals = BlockControlSignals(options);
  // A capture that outgrows the file size limit must fail its write, not end the network.
  std::signal(SIGXFSZ, SIG_IGN);

  const Logger log = Logger::ForProgram(options.verbose);
  if (options.socket.empty()) return Error("a switch socket path is required");
  const auto ports = TRY(ParsePortList(options.ports).Wrap("parsing the port list"));
  const auto sw = TRY(NewSwitch(options.mtu));
  TRY(AttachPorts(*sw, ports));
  const auto server = TRY(Listen(*sw, options.socket, log));
  if (!options.capture.empty()) {
    server->StartCapture(TRY(NewCapture(options.capture, 0).Wrap("starting capture")));
    log.Warn(
        "internal network: diagnostic capture is enabled and is recording Execution Space traffic",
        "path", options.capture);
  }
  log.Info("internal network switch listening", "socket", options.socket, "mtu", options.mtu,
           "ports", ports.size());

  std::jthread reader([&] { server->Serve(); });
  ReloadUntilStopped(signals, *sw, options.ports_file, log);
  return server->Close();
}

}  // namespace
}  // namespace tormel::vnet

int main(int argc, char** argv) {
  using namespace tormel::vnet;
  return tormel::RunProgram(kProgram, [&] { return Run(ParseOptions(argc, argv)); });
}
