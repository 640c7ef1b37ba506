/*
 * Checks consoles in two passes that collect problems instead of stopping at the first.
 * ValidateConsoles judges a definition by itself: IDs, kinds, device numbers and endpoints, each
 * console against those before it. ValidateConsoleEndpoints compares the 3270 endpoints with the
 * Node's addresses, other definitions and port forwards. In the first pass one set of device
 * numbers, filled from devices and adapters, is passed from console to console, so a clash is
 * reported at the later one.
 */
#include <algorithm>

#include "pkg/base/text.h"
#include "pkg/domain/devno.h"
#include "pkg/domain/rules.h"

namespace tormel::domain {
namespace {

// How many of its clashes of one sort a console is told. Without a bound the problems would grow
// with the square of the definition's size.
constexpr size_t kMaxClashes = 4;

void ValidateEndpoint(const Report& report, const ConsoleEndpoint& endpoint) {
  const std::optional<netaddr::IP> ip = netaddr::IP::Parse(endpoint.Address);
  if (endpoint.Address.empty()) {
    report.Add("address", "say which address of the Node to listen on");
  } else if (!ip || !ip->zone().empty()) {
    report.Add("address", "must be an IP address, not {}", Quote(endpoint.Address));
  } else if (ip->IsUnspecified() && !endpoint.AllInterfaces) {
    report.Add("address",
               "{} listens on every interface of the Node; set all_interfaces to confirm it",
               endpoint.Address);
  } else if (!ip->IsUnspecified() && endpoint.AllInterfaces) {
    report.Add("all_interfaces", "applies only to the address 0.0.0.0 or ::");
  } else if (ip->IsMulticast()) {
    report.Add("address", "must not be a multicast address");
  }
  if (endpoint.Port < kFirstUnprivilegedPort) {
    report.Add("port", "must be {} or above: the Execution Space process is not privileged",
               kFirstUnprivilegedPort);
  }
}

// The rules of one console, given those before it in the list.
struct ConsoleRules {
  const Report report;
  const ConsoleDevice& console;
  // A view into the definition's list, empty for the first console. Like the references here, it
  // has to stay valid until Run returns.
  const std::span<const ConsoleDevice> earlier;
  const ArchitectureInfo& architecture;
  DevNoSet& devnos;

  void Run() {
    if (console.Kind == kConsoleVNC) return ValidateVNC();
    if (console.Kind == kConsole3215) return Validate3215();
    if (console.Kind == kConsole3270) return Validate3270();
    if (console.Kind == kConsoleSCLP) {
      return report.Add("kind", "the SCLP system console is always present and is not configured");
    }
    report.Add("kind", "unsupported console kind {}", Quote(console.Kind.str()));
  }

  void ValidateVNC() {
    // Returns at once, so a display that the machine cannot have claims no device number and its
    // listener is not judged.
    if (architecture.ChannelDevices) {
      return report.Add("kind",
                        "a {} guest has no graphics adapter; its console is the operator console",
                        architecture.Arch);
    }
    if (!console.DevNo.empty()) report.Add("devno", "a VNC display has no channel device number");
    // Port 0 is left out because ValidateEndpoint already reports it as too low.
    if (console.Listen.Port != 0 && console.Listen.Port < kFirstVNCPort) {
      report.Add("listen.port", "a VNC display begins at {}: below it there is no display number",
                 kFirstVNCPort);
    }
    ValidateListener();
  }

  void Validate3215() {
    if (!architecture.IsS370()) {
      return report.Add("kind", "a 3215 is the operator's console of a System/370 machine");
    }
    size_t clashes = 0;
    for (const ConsoleDevice& other : earlier) {
      // One problem for each earlier 3215, up to kMaxClashes: the third of them gets two, the
      // fifth and any later one four.
      if (other.Kind != kConsole3215) continue;
      report.Add("kind", "the machine has one operator's console");
      if (++clashes == kMaxClashes) break;
    }
    ValidateDevNo("must be a device number such as 009");
  }

  void Validate3270() {
    if (!architecture.ChannelDevices) {
      return report.Add("kind", "a 3270 is a display on the channel subsystem; a {} guest has none",
                        architecture.Arch);
    }
    ValidateDevNo(architecture.IsS370() ? "must be a device number such as 0c0"
                                        : "must be a channel device number such as fe.0.0009");
    ValidateListener();
  }

  void ValidateDevNo(std::string_view when_malformed) {
    // Take both tests and claims the number, so it must be called once per console. If the number
    // is also malformed, only that is reported.
    const bool free = devnos.Take(console.DevNo);
    if (!ValidDevNo(console.DevNo, architecture)) {
      report.Add("devno", "{}", when_malformed);
    } else if (!free) {
      report.Add("devno", "device number {} is already used by another device",
                 Quote(console.DevNo));
    }
  }

  void ValidateListener() {
    ValidateEndpoint(report.At("listen"), console.Listen);
    size_t clashes = 0;
    for (const ConsoleDevice& other : earlier) {
      // A VNC display is compared with every earlier console, a 3270 only with earlier 3270s. Each
      // clash is thus reported once, at the later console.
      const bool competes = console.Kind == kConsoleVNC || other.Kind == kConsole3270;
      if (!competes || !console.Listen.Overlaps(other.Listen)) continue;
      report.Add("listen", "the same endpoint as console {}", Quote(other.ID));
      if (++clashes == kMaxClashes) break;
    }
  }
};

// A System/370 machine has its operator's console even when the definition lists none.
void ValidateUnlisted3215(const Report& definition, const ExecutionSpace& space, DevNoSet& devnos) {
  // A listed 3215 has had its number checked by Validate3215; taking it again here would report a
  // clash of the console with itself.
  if (std::ranges::count(space.Consoles, kConsole3215, &ConsoleDevice::Kind) != 0) return;
  const std::string devno = S370ConsoleDevNo(space);
  if (!devnos.Take(devno)) {
    definition.Add("consoles",
                   "device number {} of the operator's console is already used by another device; "
                   "add a 3215 console at a free number",
                   Quote(devno));
  }
}

bool IsForeignAddress(const std::string& address, std::span<const netaddr::IP> node_addresses) {
  const std::optional<netaddr::IP> ip = netaddr::IP::Parse(address);
  if (!ip || ip->IsUnspecified() || ip->IsLoopback() || node_addresses.empty()) return false;
  return std::ranges::count(node_addresses, ip->Unmap(), &netaddr::IP::Unmap) == 0;
}

// The host ports of the definition's forwards that stand in the way of `endpoint`.
std::vector<uint16_t> ForwardsInTheWay(const ExecutionSpace& space,
                                       const ConsoleEndpoint& endpoint) {
  std::vector<uint16_t> ports;
  for (const NetworkAssignment& adapter : space.Networks) {
    for (const PortForward& forward : adapter.Forwards) {
      // Forwards are compared as listeners on 127.0.0.1. Those of other protocols cannot collide
      // with a console, which listens on TCP.
      if (forward.Protocol == "tcp" && endpoint.Overlaps({"127.0.0.1", forward.HostPort})) {
        ports.push_back(forward.HostPort);
        // Leaves both loops, so the limit holds for the definition and not for each adapter.
        if (ports.size() == kMaxClashes) return ports;
      }
    }
  }
  return ports;
}

// Only the other definition's 3270 consoles and its forwards are compared; its VNC displays are
// not. The problems name no field, since address and port clash together.
void CheckFreeOf(const Report& report, const ConsoleEndpoint& endpoint,
                 const ExecutionSpace& other) {
  for (const ConsoleDevice& console : other.Consoles) {
    if (console.Kind == kConsole3270 && endpoint.Overlaps(console.Listen)) {
      report.Add("", "{} is already the 3270 console of {}", console.Listen.String(), other.Name);
    }
  }
  for (uint16_t port : ForwardsInTheWay(other, endpoint)) {
    report.Add("", "port {} is forwarded to {}", port, other.Name);
  }
}

}  // namespace

void ValidateConsoles(const Report& definition, const Subject& subject) {
  const std::span<const ConsoleDevice> consoles = subject.space.Consoles;
  IdentifierList ids("id", "console id");
  DevNoSet devnos = DevNoSet::OfDevicesAndAdapters(subject.space);
  for (size_t i = 0; i < consoles.size(); ++i) {
    const Report report = definition.At("consoles", i);
    ids.Check(report, consoles[i].ID);
    // `first(i)` holds the consoles before this one, so each pair is compared once and a console
    // never with itself.
    ConsoleRules{report, consoles[i], consoles.first(i), subject.architecture, devnos}.Run();
  }
  // Has to follow the loop: by then the listed consoles have claimed their numbers, and one that
  // sits on the unlisted 3215's number is found.
  if (subject.architecture.IsS370()) ValidateUnlisted3215(definition, subject.space, devnos);
}

Status ValidateConsoleEndpoints(const ExecutionSpace& space,
                                std::span<const netaddr::IP> node_addresses,
                                std::span<const ExecutionSpace> others) {
  ValidationError problems;
  for (size_t i = 0; i < space.Consoles.size(); ++i) {
    if (space.Consoles[i].Kind != kConsole3270) continue;
    const ConsoleEndpoint& endpoint = space.Consoles[i].Listen;
    const Report report = Report(problems).At("consoles", i).At("listen");
    if (IsForeignAddress(endpoint.Address, node_addresses)) {
      report.Add("address", "{} is not an address of this Node", endpoint.Address);
    }
    for (const ExecutionSpace& other : others) {
      // AreNeighbours decides which definitions count, as the list may hold `space` itself and
      // definitions of other Nodes.
      if (AreNeighbours(space, other)) CheckFreeOf(report, endpoint, other);
    }
    // Runs once per console, outside the loop over `others`, so a clash with the definition's own
    // forwards is not repeated for each neighbour.
    for (uint16_t port : ForwardsInTheWay(space, endpoint)) {
      report.Add("", "port {} is also forwarded by this Execution Space", port);
    }
  }
  return problems.OrNil();
}

}  // namespace tormel::domain
