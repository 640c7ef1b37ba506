/*
 * Turns an Execution Space's network assignments into pairs of arguments, a -netdev for the host
 * side and a -device for the adapter that the guest sees. AddNetworks takes the assignments in
 * order; Backend chooses the host side by scope, and FrontEnd builds the guest side without
 * knowing which was chosen. The two halves are joined only by the id from NetdevID. A network,
 * socket or trunk list that cannot be used stops the build with an error.
 */
#include <set>

#include "internal/launcher/sections.h"
#include "pkg/base/path.h"
#include "pkg/domain/trunks.h"

namespace tormel::launcher {
namespace {

using domain::NetworkAssignment;

// Both -netdev and -device must take the id from here, or the adapter would name a backend that
// does not exist. Adapter "a1" gives "net-a1".
std::string NetdevID(const NetworkAssignment& adapter) { return "net-" + adapter.ID; }

OptionList Netdev(std::string_view type, const NetworkAssignment& adapter) {
  return OptionList(type).Set("id", NetdevID(adapter));
}

// The words, quoted as for a shell, of the command that attaches a tap to a VLAN port of a bridge.
// Empty when the engine's default helper will do.
Result<std::string> BridgeHelper(const std::string& engine_path, const NetworkAssignment& adapter) {
  if (adapter.VLAN == 0 && adapter.Trunks.empty()) return "";
  // The path goes into the command unquoted, so a blank in it would split the helper's path into
  // two words.
  TRY(CheckEnginePath(engine_path));
  // Steps from the engine's directory to its parent: /opt/x/bin/engine gives
  // /opt/x/libexec/qemu-bridge-helper.
  std::string command = JoinPath(DirName(DirName(engine_path)), "libexec", "qemu-bridge-helper");
  if (adapter.VLAN != 0) command += fmt::format(" --vlan={}", adapter.VLAN);
  if (!adapter.Trunks.empty()) {
    // The list is parsed and written out again, so a malformed one fails here and only the
    // formatted form lands between the single quotes.
    const auto trunks = TRY(domain::ParseTrunks(adapter.Trunks));
    command += fmt::format(" '--trunks={}'", domain::FormatTrunks(trunks));
  }
  return command;
}

OptionList UserBackend(const NetworkAssignment& adapter) {
  OptionList backend = Netdev("user", adapter);
  for (const domain::PortForward& forward : adapter.Forwards) {
    backend.Set("hostfwd", fmt::format("{}:{}:{}-:{}", forward.Protocol,
                                       forward.AllInterfaces ? "" : "127.0.0.1", forward.HostPort,
                                       forward.GuestPort));
  }
  return backend;
}

// The kind comes from the node's definition of the network, which the adapter refers to by name. A
// name that the node does not know is an error, as is a kind other than user or bridge.
Result<OptionList> ExternalBackend(const Launch& launch, const NetworkAssignment& adapter) {
  const domain::ExternalNetwork* network = launch.node.ExternalNetwork(adapter.Network);
  if (!network) return Errorf("no external network {}", Quote(adapter.Network));
  if (network->Kind == domain::kNetworkUser) return UserBackend(adapter);
  if (network->Kind != domain::kNetworkBridge) {
    return Errorf("unsupported external kind {}", Quote(network->Kind.str()));
  }
  const std::string helper = TRY(BridgeHelper(launch.engine_path, adapter));
  return Netdev("bridge", adapter).Set("br", network->Bridge).SetIfAny("helper", helper);
}

Result<std::string> SocketOf(const std::map<std::string, std::string>& sockets,
                             std::string_view role, const std::string& network) {
  const auto socket = sockets.find(network);
  // An entry with an empty path counts as missing, so no backend is built with a blank socket
  // path.
  if (socket != sockets.end() && !socket->second.empty()) return socket->second;
  return Errorf("no {} socket for internal network {}", role, Quote(network));
}

Result<OptionList> InternalBackend(const LaunchPaths& paths, const NetworkAssignment& adapter) {
  const std::string remote = TRY(SocketOf(paths.SwitchSockets, "switch", adapter.Network));
  const std::string local = TRY(SocketOf(paths.PortSockets, "port", adapter.Network));
  return Netdev("dgram", adapter)
      .Set("local.type", "unix")
      .Set("local.path", local)
      .Set("remote.type", "unix")
      .Set("remote.path", remote);
}

// An unknown scope is refused and does not fall back to either backend.
Result<OptionList> Backend(const Launch& launch, const NetworkAssignment& adapter) {
  if (adapter.Scope == domain::kScopeExternal) return ExternalBackend(launch, adapter);
  if (adapter.Scope == domain::kScopeInternal) return InternalBackend(launch.paths, adapter);
  return Errorf("unsupported scope {}", Quote(adapter.Scope.str()));
}

OptionList FrontEnd(const Wiring& wiring, const NetworkAssignment& adapter) {
  OptionList device =
      adapter.Adapter == domain::kAdapterOSA ? OptionList("tormel-osa") : wiring.Virtio("net");
  device.Set("netdev", NetdevID(adapter));
  return wiring.WithDevNo(device, adapter.DevNo).SetIfAny("mac", adapter.MAC);
}

}  // namespace

std::vector<std::string> SortedInternalNetworks(const domain::ExecutionSpace& space) {
  std::set<std::string> names;
  for (const NetworkAssignment& adapter : space.Networks) {
    // The set both sorts and removes duplicates: two internal adapters on "lan" and one on "dmz"
    // give "dmz", "lan".
    if (adapter.Scope == domain::kScopeInternal) names.insert(adapter.Network);
  }
  return {names.begin(), names.end()};
}

Status AddNetworks(Arguments& args, const Launch& launch) {
  for (const NetworkAssignment& adapter : launch.space.Networks) {
    // The first failure ends the loop and names the adapter. Pairs of earlier adapters are then
    // already in args, so the list is not usable after an error.
    const OptionList backend = TRY(Backend(launch, adapter).Wrap("network {}", Quote(adapter.ID)));
    args.Add("-netdev", backend);
    args.Add("-device", FrontEnd(launch.wiring, adapter));
  }
  return {};
}

}  // namespace tormel::launcher
