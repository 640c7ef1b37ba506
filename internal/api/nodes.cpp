#include <map>
#include <optional>

#include "internal/api/endpoints.h"
#include "internal/api/node_edit.h"
#include "internal/api/node_power.h"
#include "internal/api/server.h"
#include "internal/runtime/manager.h"
#include "internal/store/audit_event.h"
#include "internal/store/definition_store.h"
#include "internal/store/errors.h"
#include "internal/store/node_store.h"
#include "internal/store/runtime_store.h"
#include "internal/store/settings_store.h"
#include "pkg/domain/validate.h"
#include "pkg/extension/registry.h"

namespace tormel::api {
namespace {

constexpr std::string_view kLocalNodeSetting = "local_node_id";
constexpr Duration kProbeBudget = 5s;
// What a Node being discovered offers: enough to pass the capacity rules.
constexpr uint64_t kDiscoveryMemory = 256 * domain::kMiB;
// Followed by the id of the Node that is this host.
constexpr ErrorClass ErrLocalNodeExists{"this host is already registered as Node"};

struct NodeList {
  std::vector<domain::Node> Nodes;
  void Describe(json::Form& form) { form.Field("nodes", Nodes); }
};

// A present key replaces the field, a zero included; an absent or null one leaves it.
struct NodePatch {
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> Hostname;
  std::optional<std::string> ManagementAddress;
  std::optional<uint16_t> ManagementPort;
  std::optional<std::string> ManagementToken;
  std::optional<uint16_t> AllocatableVCPUs;
  std::optional<uint64_t> AllocatableMemoryBytes;
  std::optional<domain::VSAPPolicy> VSAP;
  std::optional<std::vector<domain::StoragePool>> StoragePools;
  std::optional<std::vector<domain::ExternalNetwork>> ExternalNetworks;
  std::optional<std::vector<domain::InternalNetwork>> InternalNetworks;

  void Describe(json::Form& form) {
    form.SetUnknownKeys(json::UnknownKeys::kRefuse);
    form.Field("name", Name);
    form.Field("description", Description);
    form.Field("hostname", Hostname);
    form.Field("management_address", ManagementAddress);
    form.Field("management_port", ManagementPort);
    form.Field("management_token", ManagementToken);
    form.Field("allocatable_vcpus", AllocatableVCPUs);
    form.Field("allocatable_memory_bytes", AllocatableMemoryBytes);
    form.Field("vsap", VSAP);
    form.Field("storage_pools", StoragePools);
    form.Field("external_networks", ExternalNetworks);
    form.Field("internal_networks", InternalNetworks);
  }

  void Apply(domain::Node& node) const {
    if (Name) node.Name = *Name;
    if (Description) node.Description = *Description;
    if (Hostname) node.Host = *Hostname;
    if (ManagementAddress) node.ManagementAddress = *ManagementAddress;
    if (ManagementPort) node.ManagementPort = *ManagementPort;
    // An empty token never clears the stored one.
    if (ManagementToken && !ManagementToken->empty()) node.ManagementToken = *ManagementToken;
    if (AllocatableVCPUs) node.TotalVCPUCapacity = *AllocatableVCPUs;
    if (AllocatableMemoryBytes) node.TotalMemoryBytes = *AllocatableMemoryBytes;
    if (VSAP) node.VSAP = *VSAP;
    if (StoragePools) node.StoragePools = *StoragePools;
    if (ExternalNetworks) node.ExternalNetworks = *ExternalNetworks;
    if (InternalNetworks) node.InternalNetworks = *InternalNetworks;
  }
};

struct DiscoverRequest {
  domain::NodeKind Kind;
  std::string ManagementAddress;
  uint16_t ManagementPort = 0;
  std::string ManagementToken;

  void Describe(json::Form& form) {
    form.SetUnknownKeys(json::UnknownKeys::kRefuse);
    form.Field("kind", Kind);
    form.Field("management_address", ManagementAddress);
    form.Field("management_port", ManagementPort);
    form.Field("management_token", ManagementToken);
  }
};

struct NodeMetrics {
  int64_t SampledAtUnixMS = 0;
  std::map<std::string, runtime::Metrics> ExecutionSpaces;

  void Describe(json::Form& form) {
    form.Field("sampled_at_unix_ms", SampledAtUnixMS);
    form.Field("execution_spaces", ExecutionSpaces);
  }
};

int64_t UnixMilliseconds(Time time) {
  return time.unix_seconds() * 1000 + time.nanoseconds() / 1'000'000;
}

// The handlers of this file, over one server.
class NodeEndpoints {
 public:
  explicit NodeEndpoints(Server& server) : server_(server) {}

  void List(http::ResponseWriter& response, http::Request& request);
  void Get(http::ResponseWriter& response, http::Request& request);
  void Create(http::ResponseWriter& response, http::Request& request);
  void Replace(http::ResponseWriter& response, http::Request& request);
  void Patch(http::ResponseWriter& response, http::Request& request);
  void Delete(http::ResponseWriter& response, http::Request& request);
  void TestConnection(http::ResponseWriter& response, http::Request& request);
  void Discover(http::ResponseWriter& response, http::Request& request);
  void Status(http::ResponseWriter& response, http::Request& request);
  void Overview(http::ResponseWriter& response, http::Request& request);
  void Host(http::ResponseWriter& response, http::Request& request);
  void Metrics(http::ResponseWriter& response, http::Request& request);

 private:
  // Whether the server has the store and, where asked, the runtime manager; when not, the
  // request is answered.
  bool Ready(http::ResponseWriter& response, bool manager = true) const {
    if (!server_.database()) {
      WriteDomainError(response, Error("no state database"));
      return false;
    }
    if (manager && !server_.manager()) {
      WriteDomainError(response, Error("no runtime manager"));
      return false;
    }
    return true;
  }
  store::NodeStore Nodes() const { return store::NodeStore(*server_.database()); }
  runtime::Manager& Manager() const { return *server_.manager(); }

  // Answers the stored Node with `status`.
  void WriteNode(http::ResponseWriter& response, const http::Request& request,
                 const std::string& id, int status) const {
    Result<domain::Node> node = Nodes().GetNode(request.context(), id);
    if (!node.ok()) return WriteDomainError(response, node.error());
    WriteJSON(response, status, *node);
  }

  void Audit(const http::Request& request, std::string_view action, std::string_view kind,
             std::string_view id, std::string_view outcome, std::string_view detail) const {
    server_.auditor().AuditKind(request.context(), ActorOf(request), action, kind, id, outcome,
                                detail);
  }

  // Stores the decoded Node and gives its id.
  Result<std::string> Register(const Context& ctx, domain::Node& node);

  Server& server_;
};

void NodeEndpoints::List(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response, false)) return;
  Result<std::vector<domain::Node>> nodes = Nodes().ListNodes(request.context());
  if (!nodes.ok()) return WriteDomainError(response, nodes.error());
  WriteJSON(response, 200, NodeList{std::move(*nodes)});
}

void NodeEndpoints::Get(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response, false)) return;
  WriteNode(response, request, request.PathValue("id"), 200);
}

Result<std::string> NodeEndpoints::Register(const Context& ctx, domain::Node& node) {
  const bool local = node.Kind == domain::kNodeLocal;
  // One registration at a time: the check for a local Node and for a taken id each hold until
  // the Node is written.
  LockTable::Held turn = HoldLocalRegistration(server_);
  if (local) {
    if (const std::optional<std::string> existing = Manager().LocalNodeID(ctx)) {
      return Errorf("{} {}", ErrLocalNodeExists, *existing);
    }
    const domain::NodeFacts facts = Manager().LocalFacts();
    if (node.TotalVCPUCapacity == 0) node.TotalVCPUCapacity = facts.DetectedCPUs;
    if (node.TotalMemoryBytes == 0) node.TotalMemoryBytes = facts.DetectedMemoryBytes;
  }
  const store::NodeStore nodes = Nodes();
  node.ID = TRY(ClaimID(node.ID, "qnod", [&](const std::string& id) -> tormel::Status {
    TRY(nodes.GetNode(ctx, id));
    return {};
  }));
  node.UUID.clear();
  TRY(domain::ValidateNode(node, local ? &Manager().layout() : nullptr));
  TRY(nodes.PutNode(ctx, node));
  if (local) {
    TRY(store::SettingsStore(*server_.database()).SetSetting(ctx, kLocalNodeSetting, node.ID));
  }
  return node.ID;
}

void NodeEndpoints::Create(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  const Context& ctx = request.context();
  domain::Node node;
  if (!Decode(response, request, node)) return;
  if (node.Kind.empty()) node.Kind = domain::kNodeLocal;
  if (node.Kind != domain::kNodeLocal) {
    const std::shared_ptr<extension::NodeConnector> connector = extension::Connector(node.Kind);
    if (!connector) {
      return WriteDomainError(response, Errorf("{}: it has no connector for a {} Node",
                                               extension::ErrUnsupported, node.Kind));
    }
    if (node.TotalVCPUCapacity == 0 || node.TotalMemoryBytes == 0) {
      // A Node that cannot be reached keeps its zeros, which validation refuses.
      if (const Result<domain::NodeFacts> facts =
              connector->Probe(ctx.WithTimeout(kProbeBudget), node);
          facts.ok()) {
        if (node.TotalVCPUCapacity == 0) node.TotalVCPUCapacity = facts->DetectedCPUs;
        if (node.TotalMemoryBytes == 0) node.TotalMemoryBytes = facts->DetectedMemoryBytes;
      }
    }
  }
  const Result<std::string> id = Register(ctx, node);
  if (id.Is(ErrLocalNodeExists)) {
    return WriteError(response, 409, "local_node_exists", id.error().message());
  }
  if (!id.ok()) return WriteDomainError(response, id.error());
  Audit(request, "create-system", "system", *id, store::kOutcomeSuccess, node.Name);
  if (const Result<runtime::ProbeResult> probed = Manager().ProbeNode(ctx, *id);
      !probed.ok() && !probed.Is(extension::ErrUnsupported)) {
    return WriteDomainError(response, probed.error());
  }
  WriteNode(response, request, *id, 201);
}

void NodeEndpoints::Replace(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  const std::string id = request.PathValue("id");
  if (const Result<domain::Node> stored = Nodes().GetNode(request.context(), id); !stored.ok()) {
    return WriteDomainError(response, stored.error());
  }
  domain::Node body;
  if (!Decode(response, request, body)) return;
  const Result<domain::Node> written =
      EditNode(server_, request.context(), id, [&](domain::Node& node) -> tormel::Status {
        domain::Node next = std::move(body);
        if (next.ManagementToken.empty()) next.ManagementToken = node.ManagementToken;
        // From what the host was found to have, not from what the Node offered before.
        if (next.TotalVCPUCapacity == 0) next.TotalVCPUCapacity = node.Facts.DetectedCPUs;
        if (next.TotalMemoryBytes == 0) next.TotalMemoryBytes = node.Facts.DetectedMemoryBytes;
        next.Facts = node.Facts;
        node = std::move(next);  // EditNode keeps the stored id, UUID and kind.
        return {};
      });
  if (!written.ok()) return WriteDomainError(response, written.error());
  Audit(request, "update-system", "system", id, store::kOutcomeSuccess, written->Name);
  WriteNode(response, request, id, 200);
}

void NodeEndpoints::Patch(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  const std::string id = request.PathValue("id");
  if (const Result<domain::Node> stored = Nodes().GetNode(request.context(), id); !stored.ok()) {
    return WriteDomainError(response, stored.error());
  }
  NodePatch patch;
  if (!Decode(response, request, patch)) return;
  const Result<domain::Node> written =
      EditNode(server_, request.context(), id, [&](domain::Node& node) -> tormel::Status {
        patch.Apply(node);
        return {};
      });
  if (!written.ok()) return WriteDomainError(response, written.error());
  Audit(request, "update-node", "node", id, store::kOutcomeSuccess, written->Name);
  WriteNode(response, request, id, 200);
}

void NodeEndpoints::Delete(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  const Context& ctx = request.context();
  const std::string id = request.PathValue("id");
  const Result<domain::Node> node = Nodes().GetNode(ctx, id);
  if (!node.ok()) return WriteDomainError(response, node.error());
  if (Manager().LocalNodeID(ctx) == id) {
    Audit(request, "delete-node", "node", id, store::kOutcomeRefused, "local Node");
    return WriteError(response, 409, "local_node",
                      "the local Node is this daemon's own host and cannot be removed from it");
  }
  tormel::Status deleted;
  {
    // An edit under way would write the Node back after its removal.
    LockTable::Held held = server_.node_locks().Lock(id);
    deleted = Nodes().DeleteNode(ctx, id);
  }
  if (!deleted.ok()) {
    if (deleted.Is(store::ErrConflict)) {
      Audit(request, "delete-node", "node", id, store::kOutcomeRefused, deleted.error().message());
    }
    return WriteDomainError(response, deleted.error());
  }
  Audit(request, "delete-node", "node", id, store::kOutcomeSuccess, node->Name);
  response.WriteHeader(204);
}

void NodeEndpoints::TestConnection(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  Result<runtime::ProbeResult> probed =
      Manager().ProbeNode(request.context(), request.PathValue("id"));
  if (!probed.ok()) return WriteDomainError(response, probed.error());
  WriteJSON(response, 200, *probed);
}

void NodeEndpoints::Discover(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  DiscoverRequest wanted;
  if (!Decode(response, request, wanted)) return;
  if (wanted.Kind.empty()) wanted.Kind = domain::kNodeRemote;
  const domain::Node provisional{
      .Name = "discovery",
      .Kind = wanted.Kind,
      .ManagementAddress = wanted.ManagementAddress,
      .ManagementPort = wanted.ManagementPort,
      .ManagementToken = wanted.ManagementToken,
      .TotalVCPUCapacity = 1,
      .TotalMemoryBytes = kDiscoveryMemory,
  };
  if (provisional.ManagementAddress.empty()) {
    domain::ValidationError invalid;
    invalid.Add("management_address", "say where the Node's TORMEL daemon answers");
    return WriteDomainError(response, invalid.OrNil().error());
  }
  if (const tormel::Status valid = domain::ValidateNode(provisional); !valid.ok()) {
    return WriteDomainError(response, valid.error());
  }
  Result<runtime::Discovery> found = Manager().DiscoverNode(request.context(), provisional);
  if (!found.ok()) return WriteDomainError(response, found.error());
  WriteJSON(response, 200, *found);
}

void NodeEndpoints::Status(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  Result<runtime::NodeStatus> status =
      Manager().QuerySystem(request.context(), request.PathValue("id"));
  if (!status.ok()) return WriteDomainError(response, status.error());
  // Each definition as this caller may read it: the guests' secrets only for their operators.
  for (runtime::ExecutionSpaceStatus& space : status->ExecutionSpaces) {
    space.ExecutionSpace = VisibleTo(server_, request, std::move(space.ExecutionSpace));
  }
  WriteJSON(response, 200, *status);
}

void NodeEndpoints::Overview(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  Result<runtime::Overview> overview =
      Manager().QueryOverview(request.context(), request.PathValue("id"));
  if (!overview.ok()) return WriteDomainError(response, overview.error());
  WriteJSON(response, 200, *overview);
}

void NodeEndpoints::Host(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  if (const Result<domain::Node> node = Nodes().GetNode(request.context(), request.PathValue("id"));
      !node.ok()) {
    return WriteDomainError(response, node.error());
  }
  WriteJSON(response, 200, Manager().HostMetricsNow());
}

void NodeEndpoints::Metrics(http::ResponseWriter& response, http::Request& request) {
  if (!Ready(response)) return;
  const Context& ctx = request.context();
  Result<std::vector<domain::ExecutionSpace>> spaces =
      store::DefinitionStore(*server_.database()).ListExecutionSpaces(ctx, request.PathValue("id"));
  if (!spaces.ok()) return WriteDomainError(response, spaces.error());
  NodeMetrics metrics{.SampledAtUnixMS = UnixMilliseconds(server_.Now())};
  const store::RuntimeStore runtimes(*server_.database());
  for (const domain::ExecutionSpace& space : *spaces) {
    const Result<domain::Runtime> record = runtimes.GetRuntime(ctx, space.ID);
    if (record.Is(store::ErrNotFound)) {
      metrics.ExecutionSpaces[space.ID].Note = "the Execution Space has never been activated";
      continue;
    }
    if (!record.ok()) return WriteDomainError(response, record.error());
    metrics.ExecutionSpaces[space.ID] = Manager().MeasureExecutionSpace(ctx, space.ID);
  }
  WriteJSON(response, 200, metrics);
}

}  // namespace

void AddNodeHandlers(Server& server, HandlerMap& handlers) {
  auto endpoints = std::make_shared<NodeEndpoints>(server);
  using Method = void (NodeEndpoints::*)(http::ResponseWriter&, http::Request&);
  const std::pair<const char*, Method> table[] = {
      {"listSystems", &NodeEndpoints::List},
      {"getSystem", &NodeEndpoints::Get},
      {"createSystem", &NodeEndpoints::Create},
      {"updateSystem", &NodeEndpoints::Replace},
      {"patchNode", &NodeEndpoints::Patch},
      {"deleteNode", &NodeEndpoints::Delete},
      {"testNodeConnection", &NodeEndpoints::TestConnection},
      {"discoverNode", &NodeEndpoints::Discover},
      {"systemStatus", &NodeEndpoints::Status},
      {"systemOverview", &NodeEndpoints::Overview},
      {"nodeHost", &NodeEndpoints::Host},
      {"systemMetrics", &NodeEndpoints::Metrics},
  };
  for (const auto& [name, method] : table) {
    handlers[name] = [endpoints, method](http::ResponseWriter& response, http::Request& request) {
      ((*endpoints).*method)(response, request);
    };
  }
  AddNodePowerHandlers(server, handlers);
}

}  // namespace tormel::api
