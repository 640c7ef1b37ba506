/*
 * Wires the API together and answers the requests about the server itself. Routes collects
 * handlers by name, then walks the route table and registers each pattern with its handler inside
 * the guard that the record asks for. Extension endpoints follow, and are also kept in a map from
 * which PermissionFor later tells what a matched pattern requires. The guards use RequireLocalNode
 * to turn away requests for Nodes on other hosts before the handler runs.
 */
#include <algorithm>

#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "internal/store/definition_store.h"
#include "internal/store/node_store.h"
#include "pkg/domain/architecture.h"
#include "pkg/extension/records.h"
#include "pkg/extension/registry.h"

namespace tormel::api {
namespace {

// The text of this build's version, as the local Node reports it.
constexpr std::string_view kVersion = "v0.1.0";

struct Health {
  std::string APIVersion = "v1";
  std::string Product;
  int SchemaVersion = 0;
  std::string Status = "ok";
  std::string Version;

  void Describe(json::Form& form) {
    form.Field("api_version", APIVersion);
    form.Field("product", Product);
    form.Field("schema_version", SchemaVersion);
    form.Field("status", Status);
    form.Field("version", Version);
  }
};

}  // namespace

void Server::Routes() {
  // The keys must equal the handler names in the route table. A handler whose name no record uses
  // is never registered, and a misspelt one makes its route answer 501.
  HandlerMap built = {
      {"health", [this](http::ResponseWriter& w, http::Request& r) { Health(w, r); }},
      {"capabilities", [this](http::ResponseWriter& w, http::Request& r) { Capabilities(w, r); }},
      {"session", [this](http::ResponseWriter& w, http::Request& r) { SessionStatus(w, r); }},
      {"logout", [this](http::ResponseWriter& w, http::Request& r) { Logout(w, r); }},
      {"login", [this](http::ResponseWriter& w, http::Request& r) { Login(w, r); }},
      {"permissionModel",
       [this](http::ResponseWriter& w, http::Request& r) { PermissionModelHandler(w, r); }},
      {"userRoles", [this](http::ResponseWriter& w, http::Request& r) { UserRoles(w, r); }},
      {"setUserRoles", [this](http::ResponseWriter& w, http::Request& r) { SetUserRoles(w, r); }},
  };
  AddExecutionSpaceHandlers(*this, built);
  AddLifecycleHandlers(*this, built);
  AddNodeHandlers(*this, built);
  AddStorageHandlers(*this, built);
  AddNetworkHandlers(*this, built);
  AddAccountHandlers(*this, built);
  AddStreamHandlers(*this, built);
  for (const RouteRecord& route : RouteTable()) {
    auto found = built.find(route.handler);
    http::Handler handler;
    if (found != built.end()) {
      // Copied, not moved, so that several routes can name the same handler.
      handler = found->second;
    } else {
      // Endpoints of capabilities that this build does not have yet.
      handler = [name = route.handler](http::ResponseWriter& response, http::Request& request) {
        WriteError(response, 501, "not_implemented",
                   fmt::format("{} {} ({}) is not implemented in this build", request.method(),
                               request.path(), name));
      };
    }
    // The guard also surrounds the 501 answer, so a guarded route without a handler still reports
    // a remote Node first.
    router_.Handle(route.pattern, Guarded(route.guard, std::move(handler)));
  }
  for (extension::Endpoint& endpoint : extension::Endpoints()) {
    // Both spellings of a path give the same pattern: GET with "report" or "/report" becomes "GET
    // /api/v1/ext/report".
    std::string pattern = endpoint.Method + " /api/v1/ext/" + endpoint.Path;
    if (endpoint.Path.starts_with('/')) pattern = endpoint.Method + " /api/v1/ext" + endpoint.Path;
    // Registration comes first because the next line moves the endpoint into the map. The map's
    // key must be the very pattern given to the router, since PermissionFor looks it up by the
    // matched pattern.
    router_.Handle(pattern, endpoint.Handler);
    extension_endpoints_.emplace(pattern, std::move(endpoint));
  }
  // Catches API paths that no other pattern takes, so that they get a JSON-style API error and not
  // a page from the UI registered under "/".
  router_.Handle("/api/", [](http::ResponseWriter& response, http::Request& request) {
    WriteError(response, 404, "no_such_endpoint",
               fmt::format("{} {} is not an endpoint of this API", request.method(),
                           request.path()));
  });
  if (cfg_.UI) router_.Handle("/", cfg_.UI);
}

// The second value is false only when a pattern matched but has no permission record. A request
// that matches nothing yields true with an empty record.
std::pair<RoutePermission, bool> Server::PermissionFor(const http::Request& request) const {
  std::optional<Router::Match> match = router_.Find(request);
  if (!match) return {RoutePermission{}, true};
  if (auto endpoint = extension_endpoints_.find(*match->pattern);
      endpoint != extension_endpoints_.end()) {
    // Exactly one demand is set. A named permission wins over AnySignedIn, and an endpoint that
    // states neither is left to administrators.
    RoutePermission record;
    if (endpoint->second.Permission) {
      record.need = endpoint->second.Permission;
    } else if (endpoint->second.AnySignedIn) {
      record.signed_in = true;
    } else {
      record.admin_only = true;
    }
    return {record, true};
  }
  const auto& table = PermissionTable();
  auto found = table.find(*match->pattern);
  if (found == table.end()) return {RoutePermission{}, false};
  return {found->second, true};
}

// A Node with an empty kind counts as local. An unknown id ends in the store's error and not in
// ErrNotLocal.
Status Server::RequireLocalNode(const Context& ctx, std::string_view id) const {
  if (!st_) return Error("no state database");
  const domain::Node node = TRY(store::NodeStore(*st_).GetNode(ctx, id));
  if (node.Kind.empty() || node.Kind == domain::kNodeLocal) return {};
  return Errorf("{}: Node {} is on another host", ErrNotLocal, node.Name);
}

// Chooses the wrapper once, at registration, while the check inside it runs on every request. The
// path's {id} must be a Node's id for kLocalNode and an Execution Space's for
// kLocalExecutionSpace, where the Node is found through the definition.
http::Handler Server::Guarded(Guard guard, http::Handler handler) {
  switch (guard) {
    case Guard::kNone:
      return handler;
    case Guard::kLocalNode:
      return [this, handler = std::move(handler)](http::ResponseWriter& response,
                                                  http::Request& request) {
        if (const Status local = RequireLocalNode(request.context(), request.PathValue("id"));
            !local.ok()) {
          return WriteDomainError(response, local.error());
        }
        handler(response, request);
      };
    case Guard::kLocalExecutionSpace:
      return [this, handler = std::move(handler)](http::ResponseWriter& response,
                                                  http::Request& request) {
        if (!st_) return WriteDomainError(response, Error("no state database"));
        Result<domain::ExecutionSpace> space =
            store::DefinitionStore(*st_).GetExecutionSpace(request.context(), request.PathValue("id"));
        if (!space.ok()) return WriteDomainError(response, space.error());
        if (const Status local = RequireLocalNode(request.context(), space->NodeID); !local.ok()) {
          return WriteDomainError(response, local.error());
        }
        handler(response, request);
      };
  }
  return handler;
}

void Server::Health(http::ResponseWriter& response, http::Request& request) {
  if (!st_) return WriteDomainError(response, Error("no state database"));
  Result<int> version = st_->Version(request.context());
  if (!version.ok()) return WriteDomainError(response, version.error());
  // The qualified name is needed because inside this method plain Health means the method itself.
  // Status keeps its default "ok", as a database that cannot tell its schema version has already
  // been answered as an error.
  api::Health health;
  health.Product = std::string(extension::Product());
  health.SchemaVersion = *version;
  health.Version = std::string(kVersion);
  WriteJSON(response, 200, health);
}

// Reads no database, so it answers even when Health reports that there is none. Configured
// architectures replace the built-in ones entirely; the two are not merged.
void Server::Capabilities(http::ResponseWriter& response, http::Request&) {
  extension::Capabilities capabilities;
  capabilities.Product = std::string(extension::Product());
  capabilities.Version = std::string(kVersion);
  capabilities.NodeKinds = extension::ConnectorKinds();
  const domain::ArchitectureRegistry& architectures =
      cfg_.Architectures ? *cfg_.Architectures : domain::BuiltinArchitectures();
  capabilities.Architectures = architectures.All();  // Sorted by name.
  WriteJSON(response, 200, capabilities);
}

}  // namespace tormel::api
