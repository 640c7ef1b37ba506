/*
 * Checks how network definitions, the interfaces of a host and the state of engines are joined
 * into network views and a topology graph. The fixture swaps the real host for a fixed one and
 * stores three Execution Spaces, each on a different network, so the results do not depend on the
 * machine. The first test compares the whole JSON of both results, which pins order, omitted
 * fields and wording as well as values. The second stores another Node with facts of its own and
 * checks that nothing of this host leaks into its views.
 */
#include "internal/runtime/network_views.h"

#include "pkg/base/json.h"
#include "pkg/base/json_form.h"
#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

// The host as the views see it, whatever this machine has.
struct FixedHost : BasicNodeServices {
  // The list goes bridge, vlan, port, bond. The topology's port edges keep this order, while its
  // vertices come out sorted by ID.
  std::vector<domain::HostInterface> HostInterfaces() override {
    // The bridge behind the external network lan. Its GuestPorts value appears in the topology as
    // "2 guest ports", whatever is attached in the store.
    domain::HostInterface bridge{.Name = "br0", .Up = true, .Kind = "bridge", .LinkState = "up",
                                 .MTU = 1500, .Ports = {"eth0.10"}, .GuestPorts = 2,
                                 .Bridge = domain::BridgeFacts{.STP = false}};
    // Master puts this interface under br0, so its edge comes from the bridge and not from the
    // Node. The VLAN number also reaches the view of lan, as vlan_id 10.
    domain::HostInterface vlan{.Name = "eth0.10", .Up = true, .Kind = "vlan", .LinkState = "up",
                               .MTU = 1500, .Master = "br0", .VLANID = 10, .Parent = "eth0"};
    // No Master is set, so the topology hangs this one directly from the Node.
    domain::HostInterface port{.Name = "eth0", .MAC = "52:54:00:00:00:01", .Up = true,
                               .Kind = "physical", .LinkState = "up", .MTU = 1500};
    // Up and with link, but the facts name no LACP partner. For mode 802.3ad that makes the vertex
    // degraded and adds the note.
    domain::HostInterface bond{.Name = "bond0", .Up = true, .Kind = "bond", .LinkState = "up",
                               .MTU = 1500,
                               .Bond = domain::BondFacts{.Mode = "802.3ad", .Members = {"eth1"},
                                                         .MIIMon = 100}};
    return {bridge, vlan, port, bond};
  }
};

class NetworkViews : public NodeTest {
 protected:
  NetworkViews() {
    // Services and Node are both set before Restart, so that the manager under test starts with
    // them.
    options.services = std::make_shared<FixedHost>();
    // Fixed UUIDs let the expected text name them: a is nat, b is lan and c is lab.
    node.ExternalNetworks[0].UUID = "00000000-0000-4000-8000-00000000000a";
    node.ExternalNetworks[1].UUID = "00000000-0000-4000-8000-00000000000b";
    node.InternalNetworks[0].UUID = "00000000-0000-4000-8000-00000000000c";
    Must(stores.nodes.PutNode(ctx, node));
    Restart();
    // Only this space sets a MAC, so the other two show that an unset one is left out of the JSON.
    space.Networks[0].MAC = "02:00:00:00:00:0A";
    // A published port ends up as the definition of the adapter's vertex: "published 8080→80/tcp".
    space.Networks[0].Forwards = {{.Protocol = "tcp", .HostPort = 8080, .GuestPort = 80}};
    Put(space);
    bridged.Networks[0].Network = "lan";
    // An empty adapter is shown as virtio. It takes one device number, where osa lists three from
    // its first: 0600, 0601 and 0602.
    bridged.Networks[0].Adapter = domain::NetworkAdapter("");
    bridged.Networks[0].DevNo = "fe.0.0700";
    Put(bridged);
    internal.Networks[0].Scope = domain::kScopeInternal;
    internal.Networks[0].Network = "lab";
    Put(internal);
  }

  // These initialisers run before the constructor's body, which then changes the two definitions
  // and stores them again.
  domain::ExecutionSpace bridged = Define("es2");
  domain::ExecutionSpace internal = Define("es3");
};

TEST_F(NetworkViews, JoinDefinitionsWithTheHostAndTheEngines) {
  // Only es3 runs, so its attachment alone is active. It also turns lab offline, because a space
  // is now attached while the network's switch is not running.
  Activate("es3");
  const std::vector<NetworkView> views = Must(manager->Networks(ctx));
  // External networks come before the internal one, and lan before nat although the Node lists nat
  // first.
  EXPECT_EQ(json::Encode(views),
      R"json([{"uuid":"00000000-0000-4000-8000-00000000000b","id":"extnet-0000000000000002","name":"lan","type":"external","scope":"node","node_id":"qnod-0000000000000001","node_name":"node1","kind":"bridge","bridge":"br0","host_interface":"eth0.10","host_interface_configured":false,"vlan_id":10,"mtu":1500,"attachments":[{"execution_space_id":"es2","execution_space_name":"es2","interface_id":"osa0","adapter":"virtio","devnos":["fe.0.0700"],"active":false}],"status":"online"},)json"
      R"json({"uuid":"00000000-0000-4000-8000-00000000000a","id":"extnet-0000000000000001","name":"nat","type":"external","scope":"node","node_id":"qnod-0000000000000001","node_name":"node1","kind":"user","host_interface_configured":false,"attachments":[{"execution_space_id":"es","execution_space_name":"es","interface_id":"osa0","adapter":"osa","devnos":["fe.0.0600","fe.0.0601","fe.0.0602"],"mac":"02:00:00:00:00:0A","active":false}],"status":"online","status_detail":"outbound only, through the host's own routing"},)json"
      R"json({"uuid":"00000000-0000-4000-8000-00000000000c","id":"intnet-0000000000000001","name":"lab","type":"internal","scope":"node","node_id":"qnod-0000000000000001","node_name":"node1","kind":"internal","host_interface_configured":false,"mtu":1500,"attachments":[{"execution_space_id":"es3","execution_space_name":"es3","interface_id":"osa0","adapter":"osa","devnos":["fe.0.0600","fe.0.0601","fe.0.0602"],"active":true}],"status":"offline","status_detail":"its switch is not running while Execution Spaces are attached"}])json");

  const Topology topology = Must(manager->NetworkTopology(ctx, node.ID));
  Topology timeless = topology;
  // The time of the query differs from run to run, so it is blanked before the text is compared.
  timeless.At.clear();
  // Vertex IDs are paths below the Node's ID, such as "<node>/adapter/es/osa0". That keeps the
  // three adapters apart though all of them are named osa0.
  EXPECT_EQ(json::Encode(timeless),
      R"json({"at":"","vertices":[{"id":"qnod-0000000000000001","kind":"node","node_id":"qnod-0000000000000001","label":"node1","ref":"qnod-0000000000000001","detail":"node1.example","status":"unknown"},)json"
      R"json({"id":"qnod-0000000000000001/adapter/es/osa0","kind":"adapter","node_id":"qnod-0000000000000001","label":"osa0","sub_kind":"osa","ref":"es","detail":"osa · fe.0.0600","status":"down","mac":"02:00:00:00:00:0A","definition":"published 8080→80/tcp"},)json"
      R"json({"id":"qnod-0000000000000001/adapter/es2/osa0","kind":"adapter","node_id":"qnod-0000000000000001","label":"osa0","sub_kind":"virtio","ref":"es2","detail":"virtio · fe.0.0700","status":"down"},)json"
      R"json({"id":"qnod-0000000000000001/adapter/es3/osa0","kind":"adapter","node_id":"qnod-0000000000000001","label":"osa0","sub_kind":"osa","ref":"es3","detail":"osa · fe.0.0600","status":"up"},)json"
      R"json({"id":"qnod-0000000000000001/execution-space/es","kind":"execution-space","node_id":"qnod-0000000000000001","label":"es","sub_kind":"s390x","ref":"es","detail":"s390x","status":"down"},)json"
      R"json({"id":"qnod-0000000000000001/execution-space/es2","kind":"execution-space","node_id":"qnod-0000000000000001","label":"es2","sub_kind":"s390x","ref":"es2","detail":"s390x","status":"down"},)json"
      R"json({"id":"qnod-0000000000000001/execution-space/es3","kind":"execution-space","node_id":"qnod-0000000000000001","label":"es3","sub_kind":"s390x","ref":"es3","detail":"s390x","status":"up"},)json"
      R"json({"id":"qnod-0000000000000001/interface/bond0","kind":"interface","node_id":"qnod-0000000000000001","label":"bond0","sub_kind":"bond","ref":"bond0","detail":"bond · 802.3ad","status":"degraded","note":"no LACP partner: the switch is not configured for a port channel on these ports, so this bond is not aggregating"},)json"
      R"json({"id":"qnod-0000000000000001/interface/br0","kind":"interface","node_id":"qnod-0000000000000001","label":"br0","sub_kind":"bridge","ref":"br0","detail":"bridge · 2 guest ports","status":"up"},)json"
      R"json({"id":"qnod-0000000000000001/interface/eth0","kind":"interface","node_id":"qnod-0000000000000001","label":"eth0","sub_kind":"physical","ref":"eth0","detail":"52:54:00:00:00:01","status":"up"},)json"
      R"json({"id":"qnod-0000000000000001/interface/eth0.10","kind":"interface","node_id":"qnod-0000000000000001","label":"eth0.10","sub_kind":"vlan","ref":"eth0.10","detail":"vlan 10","status":"up"},)json"
      R"json({"id":"qnod-0000000000000001/network/lab","kind":"network","node_id":"qnod-0000000000000001","label":"lab","sub_kind":"internal","detail":"internal","status":"up","definition":"internal, segment 1"},)json"
      R"json({"id":"qnod-0000000000000001/network/lan","kind":"network","node_id":"qnod-0000000000000001","label":"lan","sub_kind":"bridge","ref":"00000000-0000-4000-8000-00000000000b","detail":"bridge","status":"up","definition":"bridge br0: a guest takes an address from whatever serves that network"},)json"
      R"json({"id":"qnod-0000000000000001/network/nat","kind":"network","node_id":"qnod-0000000000000001","label":"nat","sub_kind":"user","ref":"00000000-0000-4000-8000-00000000000a","detail":"user","status":"up","definition":"NAT behind the Node: reachable only through a published port"}],"edges":[{"from":"qnod-0000000000000001","to":"qnod-0000000000000001/interface/br0","kind":"port"},)json"
      R"json({"from":"qnod-0000000000000001/interface/br0","to":"qnod-0000000000000001/interface/eth0.10","kind":"port"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/interface/eth0","kind":"port"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/interface/bond0","kind":"port"},)json"
      R"json({"from":"qnod-0000000000000001/network/lan","to":"qnod-0000000000000001/interface/br0","kind":"carries"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/network/nat","kind":"carries"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/network/lab","kind":"carries"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/execution-space/es","kind":"runs"},)json"
      R"json({"from":"qnod-0000000000000001/execution-space/es","to":"qnod-0000000000000001/adapter/es/osa0","kind":"has"},)json"
      R"json({"from":"qnod-0000000000000001/adapter/es/osa0","to":"qnod-0000000000000001/network/nat","kind":"attached"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/execution-space/es2","kind":"runs"},)json"
      R"json({"from":"qnod-0000000000000001/execution-space/es2","to":"qnod-0000000000000001/adapter/es2/osa0","kind":"has"},)json"
      R"json({"from":"qnod-0000000000000001/adapter/es2/osa0","to":"qnod-0000000000000001/network/lan","kind":"attached"},)json"
      R"json({"from":"qnod-0000000000000001","to":"qnod-0000000000000001/execution-space/es3","kind":"runs"},)json"
      R"json({"from":"qnod-0000000000000001/execution-space/es3","to":"qnod-0000000000000001/adapter/es3/osa0","kind":"has"},)json"
      R"json({"from":"qnod-0000000000000001/adapter/es3/osa0","to":"qnod-0000000000000001/network/lab","kind":"attached"}]})json");
}

// A Node that is not this host is seen through what its last probe stored.
TEST_F(NetworkViews, ARemoteNodeShowsWhatWasStoredOfIt) {
  domain::Node remote = node;
  // A copy of the local Node with the same network names, so the lookups further down cannot tell
  // the two apart by name.
  remote.ID = "qnod-0000000000000002";
  // Two Nodes must not carry the same UUID, and the same goes for the networks below.
  remote.UUID.clear();
  remote.Name = "node2";
  remote.Kind = domain::kNodeRemote;
  remote.StoragePools.clear();
  // The comma operator makes both changes in one loop body: the ID gets a 2 appended, and the UUID
  // is emptied.
  for (auto& network : remote.ExternalNetworks) network.ID += "2", network.UUID.clear();
  for (auto& network : remote.InternalNetworks) network.ID += "2", network.UUID.clear();
  Must(stores.nodes.PutNode(ctx, remote));
  domain::NodeFacts facts{.ConnectionStatus = domain::kConnectionConnected};
  // HostInterfaces returns its vector by value, so the loop keeps it alive after the temporary
  // FixedHost is gone.
  for (domain::HostInterface& interface : FixedHost().HostInterfaces()) {
    // The bond is held back on purpose. The manager's own services still report it, so it would
    // turn up below if this host were asked in place of the stored facts.
    if (interface.Name != "bond0") facts.Interfaces.push_back(interface);
  }
  Must(stores.nodes.PutNodeFacts(ctx, remote.ID, facts));
  domain::ExecutionSpace there = internal;
  there.ID = "far";
  // Same networks as es3, but placed on the other Node, where it has never been activated.
  there.NodeID = remote.ID;
  Put(there);
  // Makes lab active on this host, so that a mix-up of the two Nodes would show as an active
  // attachment.
  Activate("es3");

  // The Node is read back from the store so that it carries the facts stored above; the local
  // variable remote has none.
  const std::vector<NetworkView> views = Must(manager->NodeNetworks(ctx, Must(stores.nodes.GetNode(ctx, remote.ID))));
  ASSERT_EQ(views.size(), 3u);
  for (const NetworkView& view : views) {
    SCOPED_TRACE(view.Name);
    EXPECT_EQ(view.Status, "unknown");
    // A network of kind user keeps its usual detail. For the others the view says that this daemon
    // cannot judge them.
    EXPECT_EQ(view.StatusDetail, view.Kind == "user" ? "outbound only, through the host's own routing"
                                                      : "observed by the Node's own daemon");
    for (const NetworkAttachment& attachment : view.Attachments) EXPECT_FALSE(attachment.Active);
  }
  // The order is the one of the first test: lan, nat, lab. So 0 is the bridged network and 2 the
  // internal one.
  EXPECT_EQ(views[0].HostInterface, "eth0.10") << "from the stored interfaces";
  // Only far counts here; es3 is attached to a network of the same name on the other Node.
  EXPECT_EQ(views[2].Attachments.size(), 1u);

  const Topology topology = Must(manager->NetworkTopology(ctx, remote.ID));
  std::vector<std::string> vertices;
  for (const TopologyVertex& vertex : topology.Vertices) {
    vertices.push_back(fmt::format("{} {}", vertex.ID, vertex.Status));
  }
  // The stored connection status becomes the Node's own status. In the first test no facts were
  // stored, and the same vertex read "unknown".
  EXPECT_THAT(vertices, Contains("qnod-0000000000000002 up"));
  EXPECT_THAT(vertices, Contains("qnod-0000000000000002/execution-space/far down"));
  EXPECT_THAT(vertices, Contains("qnod-0000000000000002/interface/br0 up"));
  // The match is on the start of the ID, so the bond is refused with any status.
  EXPECT_THAT(vertices, Not(Contains(StartsWith("qnod-0000000000000002/interface/bond0"))));

  // Both Nodes have a lab, so only the UUID picks one of them, and the result names the Node it
  // belongs to.
  const FoundNetwork found = Must(manager->Network(ctx, "00000000-0000-4000-8000-00000000000c"));
  EXPECT_EQ(found.Node.ID, node.ID);
  EXPECT_EQ(found.View.Name, "lab");
  // A name is not accepted in place of the UUID.
  EXPECT_THAT(manager->Network(ctx, "lab"), FailsWith("not found: no network lab"));
  // The Node does have a lan, but an external one: the type is part of the lookup.
  EXPECT_THAT(manager->NetworkViewOf(ctx, node, "internal", "lan"),
              FailsWith(R"(not found: no internal network "lan")"));
}

}  // namespace
}  // namespace tormel::runtime
