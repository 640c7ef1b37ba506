/*
 * Checks the network adapters of an Execution Space one by one and files each problem under
 * networks[i]. For every adapter it looks at the attachment, the VLAN settings, the device number,
 * the adapter model, the port forwards and the MAC address. The sets of ids, device numbers and
 * MAC addresses live through the whole loop, so the later of two equal entries is the one
 * reported. The Node may be null, and then the checks that need its networks are skipped while the
 * others still run.
 */
#include "pkg/base/text.h"
#include "pkg/domain/devno.h"
#include "pkg/domain/rules.h"
#include "pkg/domain/trunks.h"

namespace tormel::domain {
namespace {

constexpr size_t kMaxForwardNameBytes = 60;

// Without a Node the network name is not looked up, but an unsupported scope is still reported.
void ValidateAttachment(const Report& report, const NetworkAssignment& adapter, const Node* node) {
  if (adapter.Scope == kScopeExternal) {
    if (node && !node->ExternalNetwork(adapter.Network)) {
      report.Add("network", "no external network named {} in this TORMEL Node",
                 Quote(adapter.Network));
    }
  } else if (adapter.Scope == kScopeInternal) {
    if (node && !node->InternalNetwork(adapter.Network)) {
      report.Add("network", "no TORMEL internal network named {} in this TORMEL Node",
                 Quote(adapter.Network));
    }
  } else {
    report.Add("scope", "unsupported network scope {}", Quote(adapter.Scope.str()));
  }
}

// A network that cannot be looked up gets the benefit of the doubt.
bool MayBeOnBridge(const NetworkAssignment& adapter, const Node* node) {
  // An internal network is never a bridge here. An external name that the Node doesn't know counts
  // as a possible bridge, because ValidateAttachment has already reported it and a VLAN problem on
  // top would mislead.
  if (adapter.Scope != kScopeExternal) return false;
  const ExternalNetwork* network = node ? node->ExternalNetwork(adapter.Network) : nullptr;
  return !network || network->Kind == kNetworkBridge;
}

void ValidateVLANs(const Report& report, const NetworkAssignment& adapter, const Node* node) {
  // VLAN 0 means that none is set, which is why the range check below has no lower bound.
  if ((adapter.VLAN != 0 || !adapter.Trunks.empty()) && !MayBeOnBridge(adapter, node)) {
    report.Add("vlan", "a VLAN is a port on a bridge; network {} is not one",
               Quote(adapter.Network));
  }
  if (adapter.VLAN > kMaxVLAN) report.Add("vlan", "VLANs run from 1 to {}", kMaxVLAN);
  if (auto trunks = ParseTrunks(adapter.Trunks); !trunks.ok()) {
    report.Add("trunks", "{}", trunks.error());
  }
}

// An adapter that names no model is a virtio adapter.
bool IsVirtio(const NetworkAssignment& adapter) {
  return adapter.Adapter.empty() || adapter.Adapter == kAdapterVirtio;
}

void ValidateChannels(const Report& report, const NetworkAssignment& adapter, DevNoSet& devnos) {
  if (!Matches(Pattern::kDevNo, adapter.DevNo)) {
    report.Add("devno", "must be a channel device number such as fe.0.0003");
  }
  if (adapter.Adapter == kAdapterOSA) {
    // Every number of the range is claimed on its own, and each one already taken gives its own
    // problem. If a disk has fe.0.0601, an OSA that starts at fe.0.0600 is reported for that
    // number and keeps the free ones, so a later adapter can't have them.
    for (const std::string& devno : AdapterDevNos(adapter)) {
      if (devnos.Take(devno)) continue;
      report.Add("devno",
                 "device number {} is taken; an OSA occupies {} consecutive numbers from {}",
                 Quote(devno), kOSAChannelCount, Quote(adapter.DevNo));
    }
  } else if (IsVirtio(adapter) && !devnos.Take(adapter.DevNo)) {
    // An adapter of an unsupported model claims no number; ValidateNetworks reports the model
    // itself.
    report.Add("devno", "duplicate device number {}", Quote(adapter.DevNo));
  }
}

void ValidateWithoutChannels(const Report& report, const NetworkAssignment& adapter,
                             const Architecture& architecture) {
  if (!adapter.DevNo.empty()) {
    report.Add("devno", "a {} adapter has no channel device number", architecture);
  }
  if (adapter.Adapter == kAdapterOSA) {
    report.Add("adapter", "an OSA-Express is a channel adapter; a {} guest takes a virtio adapter",
               architecture);
  }
}

void ValidateForward(const Report& report, const PortForward& forward,
                     std::set<uint16_t>& host_ports) {
  if (forward.Protocol != "tcp" && forward.Protocol != "udp") {
    report.Add("protocol", R"(must be "tcp" or "udp")");
  }
  if (forward.HostPort == 0) report.Add("host_port", "must be a port number");
  if (forward.GuestPort == 0) report.Add("guest_port", "must be a port number");
  // A zero port is left out of the set, so two missing ports are not also called duplicates. The
  // set holds bare numbers: tcp and udp on the same host port count as a duplicate.
  if (forward.HostPort != 0 && !host_ports.insert(forward.HostPort).second) {
    report.Add("host_port", "duplicate host port {}", forward.HostPort);
  }
  if (forward.HostPort != 0 && forward.HostPort < kFirstUnprivilegedPort) {
    report.Add("host_port", "must be {} or above: below that the ports are the host's own",
               kFirstUnprivilegedPort);
  }
  if (forward.Name.size() > kMaxForwardNameBytes) {
    report.Add("name", "at most {} characters", kMaxForwardNameBytes);
  }
}

// The pattern admits lowercase only, so comparing the text is enough to find duplicates. The set
// holds views into the adapters, which must stay unchanged while it is in use.
void ValidateMAC(const Report& report, std::string_view mac, std::set<std::string_view>& macs) {
  if (!Matches(Pattern::kMAC, mac)) {
    return report.Add("mac", "must be a lowercase colon-separated MAC address");
  }
  // The early return above guarantees two hex digits here, so value() can't fail. For
  // 52:54:00:00:00:01 the octet is 0x52, binary 01010010: the lowest bit is clear and the next is
  // set, so it passes. 0x01 is multicast, and 0x00 is not locally administered.
  const uint8_t first_octet = ParseInt<uint8_t>(mac.substr(0, 2), 16).value();
  if (first_octet & kMACMulticastBit) {
    report.Add("mac", "must not be a multicast address");
  } else if (!(first_octet & kMACLocalBit)) {
    report.Add("mac",
               "must be locally administered: set the second-least-significant bit of the first "
               "octet");
  }
  if (!macs.insert(mac).second) report.Add("mac", "duplicate MAC address {}", Quote(mac));
}

}  // namespace

void ValidateNetworks(const Report& definition, const Subject& subject) {
  const auto& [space, architecture, node] = subject;
  // One problem for the whole list replaces the checks of each adapter. An empty list is fine on
  // such a machine.
  if (architecture.NoNetworks && !space.Networks.empty()) {
    return definition.Add("networks", "a {} machine has no network adapter yet", architecture.Arch);
  }
  IdentifierList ids("id", "network assignment id");
  // Starts with the numbers of the devices alone. The adapters add theirs in the loop; if they
  // were in the set already, each would clash with itself.
  DevNoSet devnos = DevNoSet::OfDevices(space);
  std::set<std::string_view> macs;
  for (size_t i = 0; i < space.Networks.size(); ++i) {
    const NetworkAssignment& adapter = space.Networks[i];
    const Report report = definition.At("networks", i);
    ids.Check(report, adapter.ID);
    ValidateAttachment(report, adapter, node);
    ValidateVLANs(report, adapter, node);
    if (architecture.ChannelDevices) {
      ValidateChannels(report, adapter, devnos);
    } else {
      ValidateWithoutChannels(report, adapter, architecture.Arch);
    }
    if (adapter.Adapter != kAdapterOSA && !IsVirtio(adapter)) {
      report.Add("adapter", "unsupported network adapter {}", Quote(adapter.Adapter.str()));
    }
    // Made anew for each adapter, so host ports are compared only among the forwards of one
    // adapter.
    std::set<uint16_t> host_ports;
    for (size_t k = 0; k < adapter.Forwards.size(); ++k) {
      ValidateForward(report.At("forwards", k), adapter.Forwards[k], host_ports);
    }
    if (!adapter.MAC.empty()) ValidateMAC(report, adapter.MAC, macs);
  }
}

}  // namespace tormel::domain
