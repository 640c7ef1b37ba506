#include "internal/api/node_edit.h"

#include "internal/api/server.h"
#include "internal/runtime/manager.h"
#include "internal/store/definition_store.h"
#include "internal/store/node_store.h"
#include "pkg/domain/validate.h"

namespace tormel::api {
namespace {

// Not a valid Node id, so it never meets a Node's lock.
constexpr std::string_view kLocalRegistrationKey = "local Node registration";

}  // namespace

Result<domain::Node> EditNode(Server& server, const Context& ctx, std::string_view id,
                              const std::function<Status(domain::Node&)>& change) {
  store::Database* database = server.database();
  if (!database) return Error("no state database");
  const store::NodeStore nodes(*database);
  LockTable::Held held = server.node_locks().Lock(id);
  const domain::Node stored = TRY(nodes.GetNode(ctx, id));
  domain::Node node = stored;
  TRY(change(node));
  node.ID = stored.ID;
  node.UUID = stored.UUID;
  node.Kind = stored.Kind;
  // On this host the names must also leave room for the sockets made from them.
  const domain::StateLayout* layout =
      node.IsLocal() && server.manager() ? &server.manager()->layout() : nullptr;
  TRY(domain::ValidateNode(node, layout));
  const std::vector<domain::ExecutionSpace> spaces =
      TRY(store::DefinitionStore(*database).ListExecutionSpaces(ctx, node.ID));
  TRY(domain::ValidateNodeStillHosts(node, spaces));
  TRY(nodes.PutNode(ctx, node));
  return nodes.GetNode(ctx, node.ID);
}

LockTable::Held HoldLocalRegistration(Server& server) {
  return server.node_locks().Lock(kLocalRegistrationKey);
}

}  // namespace tormel::api
