/*
 * Runs the switch processes behind a node's internal networks and keeps their port lists in step
 * with the Execution Spaces attached to them. Attachments are worked out from the stored
 * definitions, encoded as JSON and given to a switch when it starts; a running switch gets a
 * rewritten ports.json and a SIGHUP. A runtime row holds the switch's PID and start ticks, and
 * that row decides whether a network counts as running. Starting, refreshing and stopping hold the
 * network's lock from the check of the row to the action based on it. Status queries take no lock.
 */
#include "internal/runtime/internal_networks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "internal/launcher/launcher.h"
#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/process_identity.h"
#include "internal/store/errors.h"
#include "internal/vnet/port_list.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

constexpr Duration kSwitchPatience = 5s;
constexpr Duration kSwitchPoll = 50ms;
constexpr uint16_t kDefaultMTU = 1500;

// An MTU of 0 in the definition stands for 1500. The switch's argument and the reported status
// both come through here, so they agree.
uint16_t MTUOf(const domain::InternalNetwork& network) {
  return network.MTU == 0 ? kDefaultMTU : network.MTU;
}

// The node ID is part of the key, so networks of the same name on two nodes do not block each
// other.
std::string NetworkLockKey(std::string_view node_id, std::string_view name) {
  return fmt::format("internal-networks/{}/{}", node_id, name);
}

bool IsSocket(const std::string& path) {
  const Result<struct stat> info = StatFile(path);
  return info.ok() && S_ISSOCK(info->st_mode);
}

// Returns a copy, so the result does not depend on the node staying alive. `where` is put at the
// end of the error text and may be empty.
Result<domain::InternalNetwork> FindNetwork(const domain::Node& node, std::string_view name,
                                            std::string_view where) {
  const domain::InternalNetwork* network = node.InternalNetwork(name);
  if (!network) return Errorf("{}: no internal network named {}{}", store::ErrNotFound, Quote(name), where);
  return *network;
}

}  // namespace

void InternalNetworkAttachment::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("name", Name);
  form.Field("addr", Addr);
  form.Field("active", Active);
}

void InternalNetworkStatus::Describe(json::Form& form) {
  form.Field("network", Network);
  form.Field("running", Running);
  form.OmitEmpty("pid", PID);
  form.Field("switch_socket", SwitchSocket);
  form.Field("mtu", MTU);
  form.Field("attached", Attached);
  form.Field("capture", Capture);
}

// A port is the Execution Space's ID and its socket path. The name and the active flag stay out,
// so a change in either does not alter the list.
std::string EncodePortList(const std::vector<InternalNetworkAttachment>& attachments) {
  std::vector<vnet::PortSpec> ports;
  for (const InternalNetworkAttachment& attachment : attachments) {
    ports.push_back({attachment.ExecutionSpaceID, attachment.Addr});
  }
  return json::Encode(ports);
}

// Derives the attachments from the stored definitions on each call, so a changed Execution Space
// must be stored before its ports can show up here. A space with two adapters on the same network
// is listed once, as `any_of` merely asks whether there is one. Spaces that do not run are listed
// too, with `Active` false; a failed engine lookup also gives false and does not fail the call.
Result<std::vector<InternalNetworkAttachment>> Manager::InternalNetworkAttachments(
    const Context& ctx, const std::string& node_id, const std::string& name) const {
  std::vector<InternalNetworkAttachment> attachments;
  for (const domain::ExecutionSpace& space :
       TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id))) {
    const bool attached = std::ranges::any_of(space.Networks, [&](const auto& adapter) {
      return adapter.Scope == domain::kScopeInternal && adapter.Network == name;
    });
    if (!attached) continue;
    const Result<LiveRuntime> live = engines_.LiveRuntimeByID(ctx, space.ID);
    attachments.push_back({.ExecutionSpaceID = space.ID,
                           .Name = space.Name,
                           .Addr = layout_.PortSocket(name, space.ID),
                           .Active = live.ok() && live->live});
  }
  return attachments;
}

// Without a row the answer is PID 0 and not live. A failed process check is returned as an error,
// so that a start does not take an unknown state for a stopped switch.
Result<SwitchLiveness> Manager::InternalNetworkLive(const Context& ctx, const std::string& node_id,
                                                    const std::string& name) const {
  const Result<store::InternalNetworkRuntime> row =
      stores_.network_runtimes.GetInternalNetworkRuntime(ctx, node_id, name);
  if (!row.ok()) return SwitchLiveness{};
  return SwitchLiveness{row->PID, TRY(Owned(row->PID, row->StartTicks))};
}

Status Manager::StartInternalNetwork(const Context& ctx, const std::string& actor,
                                     const std::string& node_id, const std::string& name) {
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const domain::InternalNetwork network = TRY(FindNetwork(node, name, " in this TORMEL Node"));
  // Held over both the check and the start: a second caller waits here, then finds the first one's
  // switch live and returns without starting another.
  const std::lock_guard lock(LockFor(NetworkLockKey(node_id, name)));
  if (TRY(InternalNetworkLive(ctx, node_id, name)).Live) return {};
  return StartSwitchLocked(ctx, actor, node_id, network);
}

// The caller must hold the network's lock and have found no live switch. The port list is written
// and the old socket removed before the process starts, and the runtime row is stored once the new
// socket exists, so a switch that never got ready is not recorded as running.
Status Manager::StartSwitchLocked(const Context& ctx, const std::string& actor,
                                  const std::string& node_id,
                                  const domain::InternalNetwork& network) {
  const std::string& name = network.Name;
  const std::vector<InternalNetworkAttachment> attachments =
      TRY(InternalNetworkAttachments(ctx, node_id, name));
  const std::string ports = EncodePortList(attachments);

  const std::string directory = layout_.InternalNetworkDir(name);
  if (const Status made = MakeDirs(directory, 0700); !made.ok()) {
    return made.error().Wrap("preparing the internal network directory");
  }
  // A directory that was there before may carry another mode, so the mode is set explicitly.
  if (chmod(directory.c_str(), 0700) != 0) {
    return SystemError("chmod", directory).Wrap("restricting the internal network directory");
  }
  const std::string ports_file = JoinPath(directory, "ports.json");
  if (const Status written = ReplaceFile(ports_file, ports, 0600); !written.ok()) {
    return written.error().Wrap("writing the port list");
  }
  // No live switch is recorded and the lock is held, so a socket file there is what a killed
  // switch left: the new one must be seen to bind its own before it counts as ready.
  const std::string socket = layout_.SwitchSocket(name);
  if (const Status removed = RemoveFile(socket); !removed.ok()) {
    return removed.error().Wrap("removing the socket of an earlier switch");
  }

  const std::string log_path = JoinPath(directory, "switch.log");
  // Truncated at each start, so the log that the errors below point to holds the output of this
  // switch and not of an earlier one.
  Result<UniqueFd> log = OpenFile(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (!log.ok()) return log.error().Wrap("opening the switch log");
  const uint16_t mtu = MTUOf(network);
  // The list goes in twice: as text for the start, and as the path of the file that
  // RefreshInternalNetworkPortsLocked replaces later.
  Result<Process> started = Process::Start({
      .argv = {config_.NetSwitchBinary, "-socket", socket, "-mtu", std::to_string(mtu), "-ports",
               ports, "-ports-file", ports_file},
      .env = {"LANG=C"},
      .dir = directory,
      .stdout_fd = log->get(),
      .stderr_fd = log->get(),
      .new_session = true,
  });
  if (!started.ok()) return started.error().Wrap("starting the internal network switch");
  const int64_t pid = started->pid();
  if (const Status adopted = switch_reaper_.Adopt(*started); !adopted.ok()) {
    // Nothing else will reap it.
    if (started->Signal(SIGKILL).ok() && !started->Wait().ok()) {
      log_.Warn("reaping an unwatched switch", "network", name);
    }
    return adopted.error().Wrap("starting the internal network switch");
  }

  // The start ticks are read once and go with the PID into the later checks, the signals and the
  // stored row, because the kernel may give a PID to another process after the first has ended.
  const Result<ProcStat> stat = ReadProc(pid);
  if (!stat.ok() || !stat->Alive) {
    return Errorf("the internal network switch exited immediately; see {}", log_path);
  }
  // Polls every 50 ms for up to 5 seconds, roughly 100 times. The socket is looked for first in
  // each round, so one that appears during the last sleep still counts although the deadline has
  // passed.
  const auto deadline = std::chrono::steady_clock::now() + kSwitchPatience;
  for (;;) {
    if (IsSocket(socket)) {
      const Status stored = stores_.network_runtimes.PutInternalNetworkRuntime(
          ctx, node_id, name, pid, stat->StartTicks);
      if (!stored.ok()) {
        // Without a row, later calls could neither find nor stop this switch and would start a
        // second one, so it is killed.
        if (const Status killed = Signal(pid, stat->StartTicks, SIGKILL); !killed.ok()) {
          log_.Warn("stopping an unrecorded switch", "network", name, "error", killed.error());
        }
        return stored;
      }
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      if (const Status killed = Signal(pid, stat->StartTicks, SIGKILL); !killed.ok()) {
        log_.Warn("stopping a switch that did not start", "network", name, "error", killed.error());
      }
      return Errorf("the internal network switch did not create its socket; see {}", log_path);
    }
    // Ends the wait early when the switch has died, instead of using up the 5 seconds.
    if (!Owned(pid, stat->StartTicks).value_or(false)) {
      return Errorf("the internal network switch exited during startup; see {}", log_path);
    }
    std::this_thread::sleep_for(kSwitchPoll);
  }
  Audit(stores_.audit, actor, "internal-network-start", name)
      .Success(fmt::format("{} port(s), MTU {}", attachments.size(), mtu));
  return {};
}

// The caller must hold the network's lock and pass the PID of the live switch, which is paired
// here with the start ticks from the row. The signal has to follow the replacement of the file;
// sent earlier, it could make the switch read the old list.
Status Manager::RefreshInternalNetworkPortsLocked(const Context& ctx, const std::string& node_id,
                                                  const std::string& name, int64_t pid) {
  const std::string ports = EncodePortList(TRY(InternalNetworkAttachments(ctx, node_id, name)));
  // Through a temporary file and a rename, so that the switch never reads half a list.
  TRY(ReplaceFile(JoinPath(layout_.InternalNetworkDir(name), "ports.json"), ports, 0600));
  const store::InternalNetworkRuntime row =
      TRY(stores_.network_runtimes.GetInternalNetworkRuntime(ctx, node_id, name));
  return Signal(pid, row.StartTicks, SIGHUP);
}

// Call it after the Execution Space has been stored, since the port lists are built from the store
// and not from `space`. The first failure ends the loop, and switches already started or refreshed
// for earlier networks stay as they are.
Status Manager::EnsureInternalNetworks(const Context& ctx, const std::string& actor,
                                       const domain::ExecutionSpace& space) {
  for (const std::string& name : launcher::SortedInternalNetworks(space)) {
    // A lambda so that TRY returns into the loop, where the error gets the network's name, and so
    // that the lock is dropped before the next network's lock is taken.
    auto ensure = [&]() -> Status {
      const domain::Node node = TRY(stores_.nodes.GetNode(ctx, space.NodeID));
      const domain::InternalNetwork network = TRY(FindNetwork(node, name, " in this TORMEL Node"));
      // After the Execution Space's lock, which the caller holds, never before it. Holding it
      // across the check and the refresh keeps two activations from writing lists in turn.
      const std::lock_guard lock(LockFor(NetworkLockKey(space.NodeID, name)));
      const SwitchLiveness live = TRY(InternalNetworkLive(ctx, space.NodeID, name));
      return live.Live ? RefreshInternalNetworkPortsLocked(ctx, space.NodeID, name, live.PID)
                       : StartSwitchLocked(ctx, actor, space.NodeID, network);
    };
    if (const Status ensured = ensure(); !ensured.ok()) {
      return Errorf("internal network {}: {}", Quote(name), ensured.error());
    }
  }
  return {};
}

// Without a row there is nothing to stop, and the call succeeds without an audit entry. Otherwise
// the switch gets SIGTERM, up to 5 seconds to end, and then SIGKILL.
Status Manager::StopInternalNetwork(const Context& ctx, const std::string& actor,
                                    const std::string& node_id, const std::string& name) {
  const std::lock_guard lock(LockFor(NetworkLockKey(node_id, name)));
  const Result<store::InternalNetworkRuntime> row =
      stores_.network_runtimes.GetInternalNetworkRuntime(ctx, node_id, name);
  if (!row.ok()) return {};
  const Audit audit(stores_.audit, actor, "internal-network-stop", name);
  if (Owned(row->PID, row->StartTicks).value_or(false)) {
    // If SIGTERM cannot be sent, the call ends here and the row stays, so the stop can be tried
    // again.
    TRY(audit.FailureIf(Signal(row->PID, row->StartTicks, SIGTERM)));
    const auto deadline = std::chrono::steady_clock::now() + kSwitchPatience;
    while (std::chrono::steady_clock::now() < deadline &&
           Owned(row->PID, row->StartTicks).value_or(false)) {
      std::this_thread::sleep_for(kSwitchPoll);
    }
    // The loop also ends at the deadline, so whether the switch is still there has to be asked
    // once more.
    if (Owned(row->PID, row->StartTicks).value_or(false)) {
      if (const Status killed = Signal(row->PID, row->StartTicks, SIGKILL); !killed.ok()) {
        log_.Warn("killing a switch that did not stop", "network", name, "error", killed.error());
      }
    }
  }
  // A failure is merely logged, because InternalNetworkLive checks a leftover row against the
  // process table before it reports a switch as live.
  if (const Status cleared = stores_.network_runtimes.ClearInternalNetworkRuntime(ctx, node_id, name);
      !cleared.ok()) {
    log_.Warn("forgetting a stopped switch", "network", name, "error", cleared.error());
  }
  audit.Success("");
  return {};
}

Result<InternalNetworkStatus> Manager::QueryInternalNetwork(const Context& ctx,
                                                            const std::string& node_id,
                                                            const std::string& name) const {
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  InternalNetworkStatus status{.Network = TRY(FindNetwork(node, name, ""))};
  for (InternalNetworkAttachment& attachment : TRY(InternalNetworkAttachments(ctx, node_id, name))) {
    status.Attached.push_back(std::move(attachment));
  }
  const SwitchLiveness live = TRY(InternalNetworkLive(ctx, node_id, name));
  status.Running = live.Live;
  // A row can outlive its switch; its old PID is then reported as 0.
  status.PID = live.Live ? live.PID : 0;
  status.SwitchSocket = layout_.SwitchSocket(name);
  status.MTU = MTUOf(status.Network);
  return status;
}

// Brings back the switches of local nodes, for instance after they have died; StartInternalNetwork
// leaves live ones alone. Start failures are collected, so one broken network does not keep the
// others down, whereas a failed store read ends the pass at once.
Status Manager::ReconcileInternalNetworks(const Context& ctx, const std::string& actor) {
  std::vector<std::string> failures;
  for (const domain::Node& node : TRY(stores_.nodes.ListNodes(ctx))) {
    if (!node.IsLocal()) continue;
    for (const domain::InternalNetwork& network : node.InternalNetworks) {
      // Attachments count here whether active or not. A network without them gets no switch from
      // this pass.
      if (TRY(InternalNetworkAttachments(ctx, node.ID, network.Name)).empty()) continue;
      if (const Status started = StartInternalNetwork(ctx, actor, node.ID, network.Name);
          !started.ok()) {
        failures.push_back(fmt::format("{}: {}", network.Name, started.error().message()));
      }
    }
  }
  if (failures.empty()) return {};
  return Errorf("some internal network switches did not start: {}", FormatList(failures));
}

}  // namespace tormel::runtime
