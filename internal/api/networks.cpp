/*
 * Answers the API calls that list, show, create, change and delete the networks of Nodes, and
 * those that start and stop the switch of an internal network. A change runs as a callback inside
 * EditNode: it edits the Node it is handed and returns a Status, and an error from it ends up in
 * WriteFailure. After a successful edit the handler writes an audit entry, and create and patch
 * then answer with a view read anew from the runtime manager. External networks are checked
 * against the interfaces of the host, internal ones are not. AddNetworkHandlers makes the
 * functions reachable by operation name.
 */
#include <algorithm>
#include <map>
#include <optional>

#include "internal/api/endpoints.h"
#include "internal/api/node_edit.h"
#include "internal/api/server.h"
#include "internal/runtime/host_interfaces.h"
#include "internal/runtime/manager.h"
#include "internal/store/audit_event.h"
#include "internal/store/errors.h"
#include "internal/store/node_store.h"
#include "pkg/base/json_form.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"
#include "pkg/domain/validate.h"

namespace tormel::api {
namespace {

constexpr std::string_view kSubject = "network";
constexpr std::string_view kExternal = "external";
constexpr std::string_view kInternal = "internal";
constexpr std::string_view kNeverLeaves =
    "an internal network has no bridge, host interface or kind: it never leaves the Node";
constexpr std::string_view kMTUOfTheBridge =
    "an external network takes its MTU from the host bridge";

// The body of a create request. An absent key cannot be told from an empty one here, so empty and
// 0 stand for "not given": an external network with no kind becomes a bridge, and "mtu": 0 is
// accepted for it.
struct NetworkBody {
  std::string Type;
  std::string Name;
  std::string Description;
  std::string Kind;
  std::string Bridge;
  std::string HostInterface;
  uint16_t MTU = 0;

  void Describe(json::Form& form) {
    form.Field("type", Type);
    form.Field("name", Name);
    form.Field("description", Description);
    form.Field("kind", Kind);
    form.Field("bridge", Bridge);
    form.Field("host_interface", HostInterface);
    form.Field("mtu", MTU);
  }
};

// Absent or null keys leave the stored value.
struct NetworkPatch {
  // An empty string is a value, unlike an absent key: "description": "" clears the description.
  // There is no type, so a network cannot turn from external to internal.
  std::optional<std::string> Name;
  std::optional<std::string> Description;
  std::optional<std::string> Kind;
  std::optional<std::string> Bridge;
  std::optional<std::string> HostInterface;
  std::optional<uint16_t> MTU;

  void Describe(json::Form& form) {
    form.Field("name", Name);
    form.Field("description", Description);
    form.Field("kind", Kind);
    form.Field("bridge", Bridge);
    form.Field("host_interface", HostInterface);
    form.Field("mtu", MTU);
  }
};

// The array is wrapped in an object, so the reply has the form {"networks": [...]}.
struct NetworkList {
  std::vector<runtime::NetworkView> Networks;

  void Describe(json::Form& form) { form.Field("networks", Networks); }
};

struct InternalNetworkList {
  std::vector<runtime::InternalNetworkStatus> InternalNetworks;

  void Describe(json::Form& form) { form.Field("internal_networks", InternalNetworks); }
};

// A refusal with its own status and code, carried through EditNode as an error.
struct Refusal {
  int status;
  std::string code;
};

// The Refusal attached here is what WriteFailure later finds with As, which is how a 409 chosen
// inside an EditNode callback reaches the client.
Error InUse(std::string message) {
  return Error::WithDetail(std::move(message), Refusal{409, "network_in_use"});
}

// Use this for errors that come out of EditNode. WriteDomainError alone would not look for the
// Refusal, and its status and code would be lost.
void WriteFailure(http::ResponseWriter& response, const Error& error) {
  if (const Refusal* refusal = error.As<Refusal>()) {
    return WriteError(response, refusal->status, refusal->code, error.message());
  }
  WriteDomainError(response, error);
}

// Gives a single problem the same type as those that CheckOnHost collects. The message goes in as
// an argument of "{}", so braces in it are not read as a format.
Error OneProblem(std::string field, std::string_view message) {
  domain::ValidationError problems;
  problems.Add(std::move(field), "{}", message);
  return problems.OrNil().error();
}

// The distinct names of the attached Execution Spaces, in the order they first appear.
std::string AttachedNames(const runtime::NetworkView& view) {
  // One Execution Space can hold several attachments to the same network. Attachments of a, b and
  // a give "a, b".
  std::vector<std::string> names;
  for (const runtime::NetworkAttachment& attachment : view.Attachments) {
    if (std::ranges::find(names, attachment.ExecutionSpaceName) == names.end()) {
      names.push_back(attachment.ExecutionSpaceName);
    }
  }
  return Join(names, ", ");
}

// Checks one external network of the Node, the one that a request adds or changes, against the
// interfaces that the Node's host has: read now on this host, else as last reported. Others are
// left alone, so that a bridge that has gone from the host blocks only edits of its own network.
Status CheckOnHost(const domain::Node& node, size_t index) {
  const std::vector<domain::HostInterface> interfaces =
      node.IsLocal() ? runtime::ReadHostInterfaces()
                     : std::vector<domain::HostInterface>(node.Facts.Interfaces);
  // With no interfaces known there is nothing to compare with, so the network is accepted
  // unchecked instead of each name being refused as missing.
  if (interfaces.empty()) return {};
  // The map points into interfaces, which must stay unchanged while the map is in use.
  std::map<std::string, const domain::HostInterface*, std::less<>> known;
  for (const domain::HostInterface& interface : interfaces)
    known.emplace(interface.Name, &interface);

  // The caller must pass the index of an existing entry; at() throws for any other. The index also
  // names the field in the problems, as in "external_networks[1].bridge".
  const domain::ExternalNetwork& network = node.ExternalNetworks.at(index);
  const std::string place = fmt::format("external_networks[{}]", index);
  domain::ValidationError problems;
  if (network.Kind == domain::kNetworkBridge) {
    const auto bridge = known.find(network.Bridge);
    // A name that the host lacks is refused. An interface with an empty Kind passes, since nothing
    // says that it is not a bridge.
    if (bridge == known.end()) {
      problems.Add(place + ".bridge", "the Node has no interface {}", Quote(network.Bridge));
    } else if (!bridge->second->Kind.empty() && bridge->second->Kind != "bridge") {
      problems.Add(place + ".bridge", "{} is a {} interface, not a bridge", network.Bridge,
                   bridge->second->Kind);
    }
  }
  // Applies to networks of each kind, and asks only that the interface exists. The problem is
  // added to the same list, so a wrong bridge and a wrong host interface are reported in one
  // answer.
  if (!network.HostInterface.empty() && !known.contains(network.HostInterface)) {
    problems.Add(place + ".host_interface", "the Node has no interface {}",
                 Quote(network.HostInterface));
  }
  return problems.OrNil();
}

// The Node's rules, then the host check of the external network at `external` if there is one.
Status ValidateOnHost(Server& server, const domain::Node& node, std::optional<size_t> external) {
  // The layout is that of the manager on this host, so it is passed only for the local Node. For
  // others, or without a manager, ValidateNode gets null.
  const domain::StateLayout* layout =
      node.IsLocal() && server.manager() ? &server.manager()->layout() : nullptr;
  // TRY returns on the first failure, so the host is looked at only for a Node that keeps its own
  // rules.
  TRY(domain::ValidateNode(node, layout));
  if (external) TRY(CheckOnHost(node, *external));
  return {};
}

// Returns a position and not a pointer, because ValidateOnHost needs the index to pick the network
// and to name it in problems.
template <class Network>
std::optional<size_t> IndexOfUUID(const std::vector<Network>& networks, std::string_view uuid) {
  const auto found = std::ranges::find(networks, uuid, &Network::UUID);
  if (found == networks.end()) return std::nullopt;
  return size_t(found - networks.begin());
}

// On null the error has already been written, so the caller must return at once and write nothing
// more.
runtime::Manager* ManagerOf(Server& server, http::ResponseWriter& response) {
  runtime::Manager* manager = server.manager();
  if (!manager) WriteDomainError(response, Error("no runtime manager"));
  return manager;
}

// Finds the network by type and name, so after a rename the new name must be passed. It uses the
// manager without a check, which holds because its callers have been through ManagerOf. It runs
// after the edit has succeeded: an error from here does not mean that the change was undone.
void ReplyView(Server& server, http::ResponseWriter& response, const Context& ctx, int status,
               const domain::Node& node, std::string_view type, const std::string& name) {
  Result<runtime::FoundNetwork> found =
      server.manager()->NetworkViewOf(ctx, node, std::string(type), name);
  if (!found.ok()) return WriteDomainError(response, found.error());
  WriteJSON(response, status, found->View);
}

void ListNetworks(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  Result<std::vector<runtime::NetworkView>> views = manager->Networks(request.context());
  if (!views.ok()) return WriteDomainError(response, views.error());
  WriteJSON(response, 200, NetworkList{std::move(*views)});
}

void GetNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  Result<runtime::FoundNetwork> found =
      manager->Network(request.context(), request.PathValue("uuid"));
  if (!found.ok()) return WriteDomainError(response, found.error());
  WriteJSON(response, 200, found->View);
}

void CreateNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  const Context& ctx = request.context();
  const std::string node_id = request.PathValue("id");
  if (!server.database()) return WriteDomainError(response, Error("no state database"));
  // Looked up before the body is decoded, so a request for an unknown Node is answered as such
  // whatever its body holds. The result is not used further, as EditNode hands the callback its
  // own Node.
  if (Result<domain::Node> node = store::NodeStore(*server.database()).GetNode(ctx, node_id);
      !node.ok()) {
    return WriteDomainError(response, node.error());
  }
  NetworkBody body;
  if (!Decode(response, request, body)) return;

  Result<domain::Node> edited = EditNode(server, ctx, node_id, [&](domain::Node& node) -> Status {
    if (body.Type == kExternal) {
      // Refused instead of ignored, so that a client does not believe its MTU took effect.
      if (body.MTU != 0) return OneProblem("mtu", kMTUOfTheBridge);
      node.ExternalNetworks.push_back({.ID = NewID("extnet"),
                                       .UUID = NewUUID(),
                                       .Name = body.Name,
                                       .Description = body.Description,
                                       .Kind = body.Kind.empty()
                                                   ? domain::kNetworkBridge
                                                   : domain::ExternalNetworkKind(body.Kind),
                                       .Bridge = body.Bridge,
                                       .HostInterface = body.HostInterface});
      // The new entry was just appended, so it is the last: if the Node had two external networks,
      // the index is 2. Only this one is checked against the host.
      return ValidateOnHost(server, node, node.ExternalNetworks.size() - 1);
    }
    if (body.Type == kInternal) {
      // An MTU is accepted for an internal network, in contrast to an external one.
      if (!body.Bridge.empty() || !body.HostInterface.empty() || !body.Kind.empty()) {
        return OneProblem("type", kNeverLeaves);
      }
      // The new segment is one above the highest in use, so gaps are not filled: segments 1 and 4
      // lead to 5, and the first network of a Node gets 1.
      uint16_t highest = 0;
      for (const domain::InternalNetwork& other : node.InternalNetworks) {
        highest = std::max(highest, other.Segment);
      }
      node.InternalNetworks.push_back({.ID = NewID("intnet"),
                                       .UUID = NewUUID(),
                                       .Name = body.Name,
                                       .Description = body.Description,
                                       .Segment = uint16_t(highest + 1),
                                       .MTU = body.MTU});
      // No index is passed, since an internal network names no interface that the host could lack.
      return ValidateOnHost(server, node, std::nullopt);
    }
    return OneProblem("type", R"(must be "external" or "internal")");
  });
  if (!edited.ok()) return WriteFailure(response, edited.error());
  // The entry is of kind "network" but carries the id of the Node; the network itself appears in
  // the detail as type and name, such as "external lan".
  server.auditor().AuditKind(ctx, ActorOf(request), "create-network", kSubject, node_id,
                             store::kOutcomeSuccess, fmt::format("{} {}", body.Type, body.Name));
  ReplyView(server, response, ctx, 201, *edited, body.Type, body.Name);
}

void PatchNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  const Context& ctx = request.context();
  const std::string uuid = request.PathValue("uuid");
  // The path holds just the network's uuid. This first lookup finds the Node that EditNode must
  // open, and answers an unknown uuid before the body is read.
  Result<runtime::FoundNetwork> before = manager->Network(ctx, uuid);
  if (!before.ok()) return WriteDomainError(response, before.error());
  NetworkPatch patch;
  if (!Decode(response, request, patch)) return;

  const std::string actor = ActorOf(request);
  // Filled in by the callback and read after it, for the audit entry and the reply. They hold real
  // values only when the edit succeeded.
  std::string type;
  std::string name;
  Result<domain::Node> edited =
      EditNode(server, ctx, before->Node.ID, [&](domain::Node& node) -> Status {
        // Again under the Node's lock, so that the attachments and the entry are current.
        const runtime::FoundNetwork found = TRY(manager->Network(ctx, uuid));
        const runtime::NetworkView& view = found.View;
        // The uuid may by now belong to another Node than the one opened. That counts as not
        // found, so the wrong Node is not edited.
        if (found.Node.ID != node.ID) return Errorf("{}: no network {}", store::ErrNotFound, uuid);
        type = view.Type;
        // The name after the patch, because ReplyView looks the network up once the rename is
        // done.
        name = patch.Name.value_or(view.Name);
        // Execution Spaces refer to a network by its name, so a rename would cut them off. Sending
        // the present name again is no rename and passes even with attachments.
        if (patch.Name && *patch.Name != view.Name && !view.Attachments.empty()) {
          return InUse(fmt::format("network {} cannot be renamed while {} attach to it by name",
                                   Quote(view.Name), AttachedNames(view)));
        }
        if (view.Type == kExternal) {
          const std::optional<size_t> index =
              IndexOfUUID<domain::ExternalNetwork>(node.ExternalNetworks, uuid);
          if (!index) return Errorf("{}: no network {}", store::ErrNotFound, uuid);
          domain::ExternalNetwork& network = node.ExternalNetworks[*index];
          // Tests whether the key was given, not its value: "mtu": 0 is refused here, though a
          // create accepts it.
          if (patch.MTU) return OneProblem("mtu", kMTUOfTheBridge);
          // Of the fields of an external network, the name and the kind are held fixed while
          // something is attached; description, bridge and host interface may still change.
          if (patch.Kind && *patch.Kind != network.Kind.str() && !view.Attachments.empty()) {
            return InUse(fmt::format("network {} cannot change kind while {} are attached",
                                     Quote(view.Name), AttachedNames(view)));
          }
          if (patch.Name) network.Name = *patch.Name;
          if (patch.Description) network.Description = *patch.Description;
          if (patch.Bridge) network.Bridge = *patch.Bridge;
          if (patch.HostInterface) network.HostInterface = *patch.HostInterface;
          if (patch.Kind) network.Kind = domain::ExternalNetworkKind(*patch.Kind);
          // Must come after both Bridge and Kind are applied. A patch from bridge to user then
          // drops the stored bridge, and also one sent in the same patch.
          if (network.Kind == domain::kNetworkUser) network.Bridge.clear();
          return ValidateOnHost(server, node, *index);
        }
        const std::optional<size_t> index =
            IndexOfUUID<domain::InternalNetwork>(node.InternalNetworks, uuid);
        if (!index) return Errorf("{}: no network {}", store::ErrNotFound, uuid);
        domain::InternalNetwork& network = node.InternalNetworks[*index];
        // Any of these keys is refused when present, even with an empty value.
        if (patch.Kind || patch.Bridge || patch.HostInterface)
          return OneProblem("type", kNeverLeaves);
        // Kept before the name is overwritten, since the running switch is known under the old
        // one.
        const std::string old_name = network.Name;
        if (patch.Name) network.Name = *patch.Name;
        if (patch.Description) network.Description = *patch.Description;
        if (patch.MTU) network.MTU = *patch.MTU;
        // Validated before the switch is stopped, so a patch that breaks a rule leaves the switch
        // running.
        TRY(ValidateOnHost(server, node, std::nullopt));
        // A switch started by hand runs under the old name's directory and record: stopped now,
        // or it would run on unseen by stop and delete, and a new network of the old name would
        // adopt it.
        if (network.Name != old_name && node.IsLocal()) {
          // A failed stop ends the edit with an error, unlike in DeleteNetwork, where it is only
          // logged.
          if (const Status stopped = manager->StopInternalNetwork(ctx, actor, node.ID, old_name);
              !stopped.ok()) {
            return stopped.error().Wrap(
                fmt::format("stopping the switch of {} before the rename", Quote(old_name)));
          }
        }
        return {};
      });
  if (!edited.ok()) return WriteFailure(response, edited.error());
  server.auditor().AuditKind(ctx, actor, "update-network", kSubject, edited->ID,
                             store::kOutcomeSuccess, fmt::format("{} {}", type, name));
  ReplyView(server, response, ctx, 200, *edited, type, name);
}

void DeleteNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  const Context& ctx = request.context();
  const std::string uuid = request.PathValue("uuid");
  // As in PatchNetwork, this lookup finds the Node to open, and the one in the callback decides.
  Result<runtime::FoundNetwork> before = manager->Network(ctx, uuid);
  if (!before.ok()) return WriteDomainError(response, before.error());

  const std::string actor = ActorOf(request);
  std::string type;
  std::string name;
  Result<domain::Node> edited =
      EditNode(server, ctx, before->Node.ID, [&](domain::Node& node) -> Status {
        const runtime::FoundNetwork found = TRY(manager->Network(ctx, uuid));
        const runtime::NetworkView& view = found.View;
        if (found.Node.ID != node.ID) return Errorf("{}: no network {}", store::ErrNotFound, uuid);
        type = view.Type;
        name = view.Name;
        if (!view.Attachments.empty()) {
          const std::string names = AttachedNames(view);
          // Audited here because the callback knows the names in the way, and the failure path
          // below writes no audit entry.
          server.auditor().AuditKind(ctx, actor, "delete-network", kSubject, node.ID,
                                     store::kOutcomeRefused,
                                     fmt::format("{}: attached to {}", view.Name, names));
          return InUse(fmt::format("network {} is attached to {}; detach it from them first",
                                   Quote(view.Name), names));
        }
        if (view.Type == kExternal) {
          // The entry is erased by uuid, with no stop before it: an external network has no switch
          // to end.
          std::erase_if(node.ExternalNetworks, [&](const auto& each) { return each.UUID == uuid; });
          return {};
        }
        if (node.IsLocal()) {
          // A switch that cannot be stopped does not block the deletion: the failure is logged as
          // a warning and the entry is still removed.
          if (const Status stopped = manager->StopInternalNetwork(ctx, actor, node.ID, view.Name);
              !stopped.ok()) {
            server.log().Warn("stopping the switch of a deleted network", "network", view.Name,
                              "error", stopped.error());
          }
        }
        std::erase_if(node.InternalNetworks, [&](const auto& each) { return each.UUID == uuid; });
        return {};
      });
  if (!edited.ok()) return WriteFailure(response, edited.error());
  server.auditor().AuditKind(ctx, actor, "delete-network", kSubject, edited->ID,
                             store::kOutcomeSuccess, fmt::format("{} {}", type, name));
  // 204 means no content, so no view is sent for a network that is gone.
  WriteJSON(response, 204);
}

void NetworkTopology(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  Result<runtime::Topology> topology =
      manager->NetworkTopology(request.context(), request.PathValue("id"));
  if (!topology.ok()) return WriteDomainError(response, topology.error());
  WriteJSON(response, 200, *topology);
}

// Asks the manager for the state at this moment. After a start or stop the client therefore gets
// what the manager reports, not just an echo of its request.
void RespondInternalNetwork(runtime::Manager& manager, http::ResponseWriter& response,
                            http::Request& request) {
  Result<runtime::InternalNetworkStatus> status = manager.QueryInternalNetwork(
      request.context(), request.PathValue("id"), request.PathValue("name"));
  if (!status.ok()) return WriteDomainError(response, status.error());
  WriteJSON(response, 200, *status);
}

void ListInternalNetworks(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  const Context& ctx = request.context();
  Result<domain::Node> node =
      store::NodeStore(*server.database()).GetNode(ctx, request.PathValue("id"));
  if (!node.ok()) return WriteDomainError(response, node.error());
  InternalNetworkList list;
  for (const domain::InternalNetwork& network : node->InternalNetworks) {
    // One query for each network of the Node. The first that fails turns the whole answer into an
    // error, so a client does not get a partial list. A Node with no internal networks gives an
    // empty one.
    Result<runtime::InternalNetworkStatus> status =
        manager->QueryInternalNetwork(ctx, node->ID, network.Name);
    if (!status.ok()) return WriteDomainError(response, status.error());
    list.InternalNetworks.push_back(std::move(*status));
  }
  WriteJSON(response, 200, list);
}

void GetInternalNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  RespondInternalNetwork(*manager, response, request);
}

void StartInternalNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  // The network is addressed by Node id and name here, not by uuid, so these paths change when it
  // is renamed.
  const Status started = manager->StartInternalNetwork(
      request.context(), ActorOf(request), request.PathValue("id"), request.PathValue("name"));
  if (!started.ok()) return WriteDomainError(response, started.error());
  RespondInternalNetwork(*manager, response, request);
}

void StopInternalNetwork(Server& server, http::ResponseWriter& response, http::Request& request) {
  runtime::Manager* manager = ManagerOf(server, response);
  if (!manager) return;
  const Status stopped = manager->StopInternalNetwork(
      request.context(), ActorOf(request), request.PathValue("id"), request.PathValue("name"));
  if (!stopped.ok()) return WriteDomainError(response, stopped.error());
  RespondInternalNetwork(*manager, response, request);
}

}  // namespace

void AddNetworkHandlers(Server& server, HandlerMap& handlers) {
  // Adapts a function that takes the Server to the handler signature. The function pointer is
  // captured by value, as the parameter is gone once bind returns. The Server is captured by
  // reference and must outlive the handlers in the map.
  const auto bind = [&server](void (*handler)(Server&, http::ResponseWriter&, http::Request&)) {
    return [&server, handler](http::ResponseWriter& response, http::Request& request) {
      handler(server, response, request);
    };
  };
  handlers["listNetworks"] = bind(ListNetworks);
  handlers["getNetwork"] = bind(GetNetwork);
  handlers["createNetwork"] = bind(CreateNetwork);
  handlers["patchNetwork"] = bind(PatchNetwork);
  handlers["deleteNetwork"] = bind(DeleteNetwork);
  handlers["networkTopology"] = bind(NetworkTopology);
  handlers["listInternalNetworks"] = bind(ListInternalNetworks);
  handlers["getInternalNetwork"] = bind(GetInternalNetwork);
  handlers["startInternalNetwork"] = bind(StartInternalNetwork);
  handlers["stopInternalNetwork"] = bind(StopInternalNetwork);
}

}  // namespace tormel::api
