// tormel-netswitch is the Ethernet switch of one internal network.

#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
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

// Reloads the ports file on a thread of its own, so that a reload that cannot finish (storage that
// stopped answering) never holds up a stop. Hang-ups during a reload are answered by one more.
class Reloader {
 public:
  Reloader(std::shared_ptr<Switch> sw, std::string ports_file, Logger log)
      : state_(std::make_shared<State>(std::move(sw), std::move(ports_file), std::move(log))) {
    // Detached: the process may end while a reload is stuck. The state and the switch live as
    // long as the thread needs them.
    std::thread([state = state_] { state->Run(); }).detach();
  }
  ~Reloader() {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->changed.notify_one();
  }

  void Request() {
    const std::lock_guard lock(state_->mutex);
    state_->pending = true;
    state_->changed.notify_one();
  }

 private:
  struct State {
    State(std::shared_ptr<Switch> sw, std::string ports_file, Logger log)
        : sw(std::move(sw)), ports_file(std::move(ports_file)), log(std::move(log)) {}

    void Run() {
      for (std::unique_lock lock(mutex);;) {
        changed.wait(lock, [&] { return pending || stopping; });
        if (stopping) return;
        pending = false;
        lock.unlock();
        if (Status reloaded = ReloadPorts(*sw, ports_file); reloaded.ok()) {
          log.Info("internal network: ports reloaded", "ports", sw->Ports().size());
        } else {
          log.Error("internal network: reloading ports", "error", reloaded.error(), "kept",
                    sw->Ports().size());
        }
        lock.lock();
      }
    }

    const std::shared_ptr<Switch> sw;
    const std::string ports_file;
    const Logger log;
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    bool stopping = false;
  };

  std::shared_ptr<State> state_;
};

// Until SIGTERM or SIGINT, which are taken at once whatever a reload is doing.
void WaitForStop(const sigset_t& signals, Reloader* reloader) {
  for (int received = 0; sigwait(&signals, &received) == 0 && received == SIGHUP;) {
    if (reloader) reloader->Request();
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
  const std::shared_ptr<Switch> sw = TRY(NewSwitch(options.mtu));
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
  std::optional<Reloader> reloader;
  if (!options.ports_file.empty()) reloader.emplace(sw, options.ports_file, log);
  WaitForStop(signals, reloader ? &*reloader : nullptr);
  return server->Close();
}

}  // namespace
}  // namespace tormel::vnet

int main(int argc, char** argv) {
  using namespace tormel::vnet;
  return tormel::RunProgram(kProgram, [&] { return Run(ParseOptions(argc, argv)); });
}
