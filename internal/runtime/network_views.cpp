/*
 * Joins the networks defined on a Node with the interfaces its host shows and the Execution Spaces
 * that use them, and hands the result out as a list of views or as one graph. NodeNetworks builds
 * the views of one Node; Networks, Network and NetworkViewOf call it and then merge its views or
 * pick one out. NetworkTopology reads the same stores by itself and makes vertices and edges that
 * are tied together by ids built from names. Interfaces of the local Node are read from the host,
 * those of a remote Node come from its stored facts, and no Execution Space on a remote Node
 * counts as running. Everything is worked out again on each call.
 */
#include "internal/runtime/network_views.h"

#include <algorithm>
#include <map>
#include <set>

#include "internal/runtime/manager.h"
#include "internal/store/errors.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "pkg/base/time.h"
#include "pkg/domain/devno.h"
#include "pkg/extension/registry.h"

namespace tormel::runtime {
namespace {

// Goes with the status "unknown" for bridges and internal networks, whose real state cannot be
// checked from this host.
constexpr std::string_view kRemoteDetail = "observed by the Node's own daemon";

// An assignment that names no adapter is shown as virtio, in the views and in the graph alike.
std::string AdapterKind(const domain::NetworkAssignment& adapter) {
  return adapter.Adapter.empty() ? "virtio" : adapter.Adapter.str();
}

// The map points into `interfaces`, so that vector must outlive it and must not change while it is
// in use. If two interfaces share a name, emplace keeps the first.
std::map<std::string, const domain::HostInterface*> ByName(
    const std::vector<domain::HostInterface>& interfaces) {
  std::map<std::string, const domain::HostInterface*> index;
  for (const domain::HostInterface& interface : interfaces) index.emplace(interface.Name, &interface);
  return index;
}

// Returns null for a name that is not there, so a caller can pass an empty or outdated name and
// test the result.
const domain::HostInterface* Lookup(const std::map<std::string, const domain::HostInterface*>& index,
                                    const std::string& name) {
  const auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

}  // namespace

void NetworkAttachment::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("execution_space_name", ExecutionSpaceName);
  form.Field("interface_id", InterfaceID);
  form.Field("adapter", Adapter);
  form.Field("devnos", DevNos);
  form.OmitEmpty("mac", MAC);
  form.Field("active", Active);
}

void NetworkView::Describe(json::Form& form) {
  form.Field("uuid", UUID);
  form.Field("id", ID);
  form.Field("name", Name);
  form.OmitEmpty("description", Description);
  form.Field("type", Type);
  form.Field("scope", Scope);
  form.Field("node_id", NodeID);
  form.Field("node_name", NodeName);
  form.Field("kind", Kind);
  form.OmitEmpty("bridge", Bridge);
  form.OmitEmpty("host_interface", HostInterface);
  // Written even when false, because host_interface may hold a port found on the bridge and not a
  // name from the definition; this field tells the two apart.
  form.Field("host_interface_configured", HostInterfaceConfigured);
  // Zero stands for not known in both the VLAN id and the MTU, so neither is shown as a real
  // value.
  form.OmitEmpty("vlan_id", VLANID);
  form.OmitEmpty("mtu", MTU);
  form.Field("attachments", Attachments);
  form.Field("status", Status);
  form.OmitEmpty("status_detail", StatusDetail);
}

void TopologyVertex::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("kind", Kind);
  form.Field("node_id", NodeID);
  form.Field("label", Label);
  form.OmitEmpty("sub_kind", SubKind);
  form.OmitEmpty("ref", Ref);
  form.OmitEmpty("detail", Detail);
  form.Field("status", Status);
  form.OmitEmpty("note", Note);
  form.OmitEmpty("mac", MAC);
  form.OmitEmpty("address", Address);
  form.OmitEmpty("hostname", Hostname);
  form.OmitEmpty("definition", Definition);
}

void TopologyEdge::Describe(json::Form& form) {
  form.Field("from", From);
  form.Field("to", To);
  form.Field("kind", Kind);
}

void Topology::Describe(json::Form& form) {
  form.Field("at", At);
  form.Field("vertices", Vertices);
  form.Field("edges", Edges);
}

// A fact that was not read is left out instead of being shown as zero: a VLAN with id 20 gives
// "vlan 20" and one with id 0 just "vlan". A physical interface without a known speed shows its
// MAC, which may itself be empty. Kinds not listed here pass through unchanged.
std::string InterfaceDetail(const domain::HostInterface& interface) {
  const std::string& kind = interface.Kind;
  if (kind == "bond") return interface.Bond ? "bond · " + interface.Bond->Mode : "bond";
  if (kind == "vlan") return interface.VLANID ? fmt::format("vlan {}", interface.VLANID) : "vlan";
  if (kind == "bridge") {
    return interface.GuestPorts > 0 ? fmt::format("bridge · {} guest ports", interface.GuestPorts)
                                    : "bridge";
  }
  if (kind == "physical") {
    return interface.SpeedMbps > 0 ? fmt::format("{} Mb/s", interface.SpeedMbps) : interface.MAC;
  }
  return kind;
}

// The bond checks come before the link state, because a bond can be up and still not do its work.
// In the other order such a bond would show as "up" and hide the problem.
std::string InterfaceStatus(const domain::HostInterface& interface) {
  if (interface.Bond) {
    const domain::BondFacts& bond = *interface.Bond;
    // One member outside the aggregate is enough to degrade the bond, even when a partner answers
    // and the others carry traffic.
    if (bond.Mode == "802.3ad" && (!bond.LACPPartnered() || !bond.NotAggregating().empty())) {
      return "degraded";
    }
    // Holds for a bond of whatever mode, unlike the check above.
    if (bond.MIIMon == 0) return "degraded";
  }
  if (interface.LinkState == "up") return "up";
  if (interface.LinkState == "down" || interface.LinkState == "lowerlayerdown") return "down";
  // Reached for an empty link state or one not named above. The Up flag then decides, and without
  // it the answer is "unknown" and not "down", since nothing reported the link as down.
  return interface.Up ? "up" : "unknown";
}

// Tests the same conditions as InterfaceStatus, so there is a note exactly when a bond makes the
// status "degraded"; a change to one needs the same change in the other. Only the first reason is
// given: a bond with neither a partner nor link monitoring reports the missing partner.
std::string InterfaceNote(const domain::HostInterface& interface) {
  if (!interface.Bond) return "";
  const domain::BondFacts& bond = *interface.Bond;
  if (bond.Mode == "802.3ad" && !bond.LACPPartnered()) {
    return "no LACP partner: the switch is not configured for a port channel on these ports, so "
           "this bond is not aggregating";
  }
  if (bond.Mode == "802.3ad" && !bond.NotAggregating().empty()) {
    return "not in the port channel: " + Join(bond.NotAggregating(), " ") +
           " - their switch ports are outside it, or their link is down";
  }
  if (bond.MIIMon == 0) return "no link monitoring: this bond will not notice a member going down";
  return "";
}

// External networks come first, then internal ones, each in the order of the Node's definition. If
// the Execution Spaces cannot be listed the call fails, but a failed question to an engine or a
// switch only makes that one count as not running.
Result<std::vector<NetworkView>> Manager::NodeNetworks(const Context& ctx,
                                                       const domain::Node& node) const {
  const std::vector<domain::ExecutionSpace> spaces =
      TRY(stores_.definitions.ListExecutionSpaces(ctx, node.ID));
  const bool local = node.IsLocal();
  // The vector is kept in a local variable because the index made from it holds pointers to its
  // elements.
  const std::vector<domain::HostInterface> interfaces =
      local ? services_->HostInterfaces() : std::vector<domain::HostInterface>(node.Facts.Interfaces);
  const auto index = ByName(interfaces);
  // Filled once for each Execution Space, since the lambda below runs for each network and would
  // otherwise ask the engines again every time. It stays empty for a remote Node, which is why
  // Active is false there.
  std::set<std::string> live;
  if (local) {
    for (const domain::ExecutionSpace& space : spaces) {
      const Result<LiveRuntime> runtime = engines_.LiveRuntimeByID(ctx, space.ID);
      if (runtime.ok() && runtime->live) live.insert(space.ID);
    }
  }
  // Compares the scope as well as the name, so an external network does not pick up adapters of an
  // internal one with the same name. An Execution Space with two adapters on the network appears
  // twice. The list starts empty and not null, so an unused network still has a list.
  auto attachments = [&](const domain::NetworkScope& scope, const std::string& name) {
    NullableList<NetworkAttachment> found = NullableList<NetworkAttachment>::Empty();
    for (const domain::ExecutionSpace& space : spaces) {
      for (const domain::NetworkAssignment& adapter : space.Networks) {
        if (adapter.Scope != scope || adapter.Network != name) continue;
        found.push_back({.ExecutionSpaceID = space.ID,
                         .ExecutionSpaceName = space.Name,
                         .InterfaceID = adapter.ID,
                         .Adapter = AdapterKind(adapter),
                         .DevNos = domain::AdapterDevNos(adapter),
                         .MAC = adapter.MAC,
                         .Active = live.contains(space.ID)});
      }
    }
    return found;
  };

  std::vector<NetworkView> views;
  for (const domain::ExternalNetwork& network : node.ExternalNetworks) {
    NetworkView view{.UUID = network.UUID,
                     .ID = network.ID,
                     .Name = network.Name,
                     .Description = network.Description,
                     .Type = "external",
                     .NodeID = node.ID,
                     .NodeName = node.Name,
                     .Kind = network.Kind.str(),
                     .Bridge = network.Bridge,
                     .HostInterface = network.HostInterface,
                     .HostInterfaceConfigured = !network.HostInterface.empty(),
                     .Attachments = attachments(domain::kScopeExternal, network.Name)};
    if (network.Kind == domain::kNetworkBridge) {
      const domain::HostInterface* bridge = Lookup(index, network.Bridge);
      if (bridge) {
        view.MTU = bridge->MTU;
        // With no interface in the definition, the first port of the bridge is shown as its way
        // out. For a bridge with the ports eth0.20 and eth1 that is eth0.20.
        if (view.HostInterface.empty() && !bridge->Ports.empty()) {
          view.HostInterface = bridge->Ports.front();
        }
      }
      // Has to follow the step above, so that a name taken from the bridge counts too: if eth0.20
      // is listed with VLAN id 20, the view gets 20. An unknown name leaves the id at zero.
      if (const domain::HostInterface* port = Lookup(index, view.HostInterface);
          port && port->VLANID != 0) {
        view.VLANID = port->VLANID;
      }
      // The remote case is tested first because stored facts may be out of date: they can fill in
      // the MTU and VLAN above, but are not used to call a network online or offline. The test for
      // a missing bridge must come before the two that read through the pointer.
      if (!local) {
        view.Status = "unknown";
        view.StatusDetail = kRemoteDetail;
      } else if (!bridge) {
        view.Status = "offline";
        view.StatusDetail = fmt::format("the host has no interface {}", Quote(network.Bridge));
      } else if (bridge->Kind != "bridge") {
        view.Status = "offline";
        view.StatusDetail = fmt::format("{} is not a bridge", network.Bridge);
      } else if (!bridge->Up) {
        view.Status = "offline";
        view.StatusDetail = fmt::format("bridge {} is down", network.Bridge);
      } else {
        view.Status = "online";
      }
    } else {
      // Nothing on the host is examined for these kinds, so a local one is online by definition.
      // The detail is the same on a remote Node, in place of the general remark about remote
      // daemons.
      view.Status = local ? "online" : "unknown";
      view.StatusDetail = "outbound only, through the host's own routing";
    }
    views.push_back(std::move(view));
  }
  for (const domain::InternalNetwork& network : node.InternalNetworks) {
    // An MTU of 0 in the definition is shown as 1500, while 9000 stays 9000.
    NetworkView view{.UUID = network.UUID,
                     .ID = network.ID,
                     .Name = network.Name,
                     .Description = network.Description,
                     .Type = "internal",
                     .NodeID = node.ID,
                     .NodeName = node.Name,
                     .Kind = "internal",
                     .MTU = network.MTU == 0 ? 1500 : network.MTU,
                     .Attachments = attachments(domain::kScopeInternal, network.Name)};
    // A failed question about the switch counts as not live, so the view then ends as "offline" or
    // "idle" and the other networks are still listed.
    if (!local) {
      view.Status = "unknown";
      view.StatusDetail = kRemoteDetail;
    } else if (InternalNetworkLive(ctx, node.ID, network.Name).value_or(SwitchLiveness{}).Live) {
      view.Status = "online";
    } else if (std::ranges::any_of(view.Attachments, &NetworkAttachment::Active)) {
      // A stopped switch is a problem only when a running Execution Space is attached. Attachments
      // that are all inactive lead to "idle" below.
      view.Status = "offline";
      view.StatusDetail = "its switch is not running while Execution Spaces are attached";
    } else {
      view.Status = "idle";
      view.StatusDetail = "its switch starts with the first attached Execution Space";
    }
    views.push_back(std::move(view));
  }
  return views;
}

Result<std::vector<NetworkView>> Manager::Networks(const Context& ctx) const {
  std::vector<NetworkView> views;
  // An error from one Node ends the whole call, so a caller does not mistake a partial list for a
  // full one.
  for (const domain::Node& node : TRY(stores_.nodes.ListNodes(ctx))) {
    for (NetworkView& view : TRY(NodeNetworks(ctx, node))) views.push_back(std::move(view));
  }
  return views;
}

Result<FoundNetwork> Manager::Network(const Context& ctx, const std::string& uuid) const {
  for (const domain::Node& node : TRY(stores_.nodes.ListNodes(ctx))) {
    const bool external = std::ranges::any_of(
        node.ExternalNetworks, [&](const auto& network) { return network.UUID == uuid; });
    const bool internal = std::ranges::any_of(
        node.InternalNetworks, [&](const auto& network) { return network.UUID == uuid; });
    // The stored definitions are searched first, because building the views may question every
    // engine on a Node. That work is done only for the Node that has the network.
    if (!external && !internal) continue;
    for (NetworkView& view : TRY(NodeNetworks(ctx, node))) {
      // If an external and an internal network on the Node have the same UUID, the external one is
      // returned.
      if (view.UUID == uuid && view.Type == (external ? "external" : "internal")) {
        return FoundNetwork{std::move(view), node};
      }
    }
  }
  return Errorf("{}: no network {}", store::ErrNotFound, uuid);
}

Result<FoundNetwork> Manager::NetworkViewOf(const Context& ctx, const domain::Node& node,
                                            const std::string& type,
                                            const std::string& name) const {
  for (NetworkView& view : TRY(NodeNetworks(ctx, node))) {
    // Type and name must both match; a type other than "external" or "internal" matches no view
    // and ends in the not-found error.
    if (view.Type == type && view.Name == name) return FoundNetwork{std::move(view), node};
  }
  return Errorf("{}: no {} network {}", store::ErrNotFound, type, Quote(name));
}

Result<Topology> Manager::NetworkTopology(const Context& ctx, const std::string& node_id) const {
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  std::vector<domain::HostInterface> interfaces = node.Facts.Interfaces;
  if (node.IsLocal()) {
    std::vector<domain::HostInterface> fresh = services_->HostInterfaces();
    // An empty result can mean that the interfaces could not be read, so the stored ones are kept
    // instead of drawing a Node without interfaces.
    if (!fresh.empty()) interfaces = std::move(fresh);
  }
  Topology topology{.At = Time::Now().Format()};
  const std::string& id = node.ID;
  // Sets the Node id on each vertex, so the code below does not have to.
  auto vertex = [&](TopologyVertex made) {
    made.NodeID = id;
    topology.Vertices.push_back(std::move(made));
  };
  auto edge = [&](std::string from, std::string to, std::string kind) {
    topology.Edges.push_back({std::move(from), std::move(to), std::move(kind)});
  };
  const domain::ConnectionStatus& connection = node.Facts.ConnectionStatus;
  // The root of the graph; the other ids begin with this one. A connection status that is neither
  // connected nor unreachable becomes "unknown".
  vertex({.ID = id,
          .Kind = "node",
          .Label = node.Name,
          .Ref = id,
          .Detail = node.Host.empty() ? node.Facts.Hostname : node.Host,
          .Status = connection == domain::kConnectionConnected     ? "up"
                    : connection == domain::kConnectionUnreachable ? "down"
                                                                   : "unknown"});
  // For a Node "n1", the interface eth0 becomes "n1/interface/eth0". Because ids follow from names
  // alone, an edge can be made before the vertex it points to. Networks of both scopes use one
  // form of id, so an adapter finds its network by name.
  auto interface_id = [&](const std::string& name) { return id + "/interface/" + name; };
  auto network_id = [&](const std::string& name) { return id + "/network/" + name; };
  const auto index = ByName(interfaces);
  for (const domain::HostInterface& interface : interfaces) {
    vertex({.ID = interface_id(interface.Name),
            .Kind = "interface",
            .Label = interface.Name,
            .SubKind = interface.Kind,
            .Ref = interface.Name,
            .Detail = InterfaceDetail(interface),
            .Status = InterfaceStatus(interface),
            .Note = InterfaceNote(interface)});
    // An interface hangs below its master only when the master is listed too; otherwise the edge
    // would lead to an id that has no vertex, so it starts at the Node instead. With bond0 listed,
    // its member eth0 gets an edge from bond0.
    const bool mastered = !interface.Master.empty() && Lookup(index, interface.Master);
    edge(mastered ? interface_id(interface.Master) : id, interface_id(interface.Name), "port");
  }
  for (const domain::ExternalNetwork& network : node.ExternalNetworks) {
    // The bridge is looked at before the host interface, in the same order as for the edge further
    // down, so the text and the drawn connection agree.
    std::string definition;
    if (!network.Bridge.empty()) {
      definition = "bridge " + network.Bridge +
                   ": a guest takes an address from whatever serves that network";
    } else if (!network.HostInterface.empty()) {
      definition = "through " + network.HostInterface;
    } else if (network.Kind == domain::kNetworkUser) {
      definition = "NAT behind the Node: reachable only through a published port";
    } else {
      definition = network.Kind.str();
    }
    // The status is fixed: the graph shows that the network is defined, while NodeNetworks is
    // where its real state is worked out.
    vertex({.ID = network_id(network.Name),
            .Kind = "network",
            .Label = network.Name,
            .SubKind = network.Kind.str(),
            .Ref = network.UUID,
            .Detail = network.Kind.str(),
            .Status = "up",
            .Definition = definition});
    if (!network.Bridge.empty()) {
      edge(network_id(network.Name), interface_id(network.Bridge), "carries");
    } else if (!network.HostInterface.empty()) {
      edge(network_id(network.Name), interface_id(network.HostInterface), "carries");
    } else {
      // A network with neither a bridge nor an interface is tied to the Node itself, so that it
      // does not stand alone in the graph.
      edge(id, network_id(network.Name), "carries");
    }
  }
  for (const domain::InternalNetwork& network : node.InternalNetworks) {
    std::string definition = fmt::format("internal, segment {}", network.Segment);
    // The MTU is named only when the definition sets one: segment 7 with 9000 gives "internal,
    // segment 7, MTU 9000", and with 0 just "internal, segment 7".
    if (network.MTU != 0) definition += fmt::format(", MTU {}", network.MTU);
    vertex({.ID = network_id(network.Name),
            .Kind = "network",
            .Label = network.Name,
            .SubKind = "internal",
            .Detail = "internal",
            .Status = "up",
            .Definition = definition});
    edge(id, network_id(network.Name), "carries");
  }
  const std::vector<domain::ExecutionSpace> spaces =
      TRY(stores_.definitions.ListExecutionSpaces(ctx, node.ID));
  const std::map<std::string, extension::Lease> leases = extension::Leases(ctx);
  for (const domain::ExecutionSpace& space : spaces) {
    // Stays false on a remote Node and when the engine cannot be asked, so "down" covers both
    // cases as well as a stopped guest. The adapters below take over the same status.
    bool live = false;
    if (node.IsLocal()) {
      const Result<LiveRuntime> runtime = engines_.LiveRuntimeByID(ctx, space.ID);
      live = runtime.ok() && runtime->live;
    }
    const std::string status = live ? "up" : "down";
    const std::string architecture =
        space.Architecture.empty() ? "s390x" : space.Architecture.str();
    const std::string space_id = id + "/execution-space/" + space.ID;
    vertex({.ID = space_id,
            .Kind = "execution-space",
            .Label = space.Name,
            .SubKind = architecture,
            .Ref = space.ID,
            .Detail = architecture,
            .Status = status});
    edge(id, space_id, "runs");
    for (const domain::NetworkAssignment& adapter : space.Networks) {
      // The Execution Space is part of the id because two of them may use the same adapter ID, and
      // their vertices must stay apart.
      TopologyVertex made{.ID = id + "/adapter/" + space.ID + "/" + adapter.ID,
                          .Kind = "adapter",
                          .Label = adapter.ID,
                          .SubKind = AdapterKind(adapter),
                          .Ref = space.ID,
                          .Detail = AdapterKind(adapter),
                          .Status = status,
                          .MAC = adapter.MAC};
      // The detail grows in a fixed order: adapter kind, device number, leased address. A part
      // that is not known is left out.
      if (!adapter.DevNo.empty()) made.Detail += " · " + adapter.DevNo;
      if (!adapter.MAC.empty()) {
        // The MAC is lowered for the search because the definition may spell it with capitals and
        // the map compares byte for byte. Without a lease the address and hostname stay empty.
        if (const auto lease = leases.find(ToLower(adapter.MAC)); lease != leases.end()) {
          made.Address = lease->second.Address;
          made.Hostname = lease->second.Hostname;
          made.Detail += " · " + lease->second.Address;
        }
      }
      if (!adapter.Forwards.empty()) {
        std::vector<std::string> forwards;
        for (const domain::PortForward& forward : adapter.Forwards) {
          // Host port 8080 to guest port 80 over tcp reads "8080→80/tcp"; several forwards are
          // joined by spaces.
          forwards.push_back(
              fmt::format("{}→{}/{}", forward.HostPort, forward.GuestPort, forward.Protocol));
        }
        made.Definition = "published " + Join(forwards, " ");
      }
      // Copied before the vertex is moved away, since both edges below still need the id.
      const std::string adapter_id = made.ID;
      vertex(std::move(made));
      edge(space_id, adapter_id, "has");
      if (!adapter.Network.empty()) edge(adapter_id, network_id(adapter.Network), "attached");
    }
  }
  // Makes the order independent of how the stores and the host list things. Edges refer to ids and
  // not to positions, so sorting the vertices does not disturb them.
  std::ranges::sort(topology.Vertices, {}, &TopologyVertex::ID);
  return topology;
}

}  // namespace tormel::runtime
