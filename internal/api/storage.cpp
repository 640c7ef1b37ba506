/*
 * Lists, creates, changes and deletes the storage pools of a Node. Pools are part of the Node
 * record, so each change runs as a callback inside EditNode, which hands it the Node to modify and
 * returns the edited one. Creating or moving a directory pool first validates the whole Node and
 * then prepares the directory on the host. After a successful edit the handler writes an audit
 * event and answers, for create and patch with the pool looked up again by its id.
 */
#include <algorithm>

#include "internal/api/endpoints.h"
#include "internal/api/node_edit.h"
#include "internal/api/server.h"
#include "internal/api/storage_volumes.h"
#include "internal/runtime/manager.h"
#include "internal/store/audit_event.h"
#include "internal/store/definition_store.h"
#include "internal/store/errors.h"
#include "internal/store/node_store.h"
#include "pkg/base/json_form.h"
#include "pkg/base/random.h"
#include "pkg/base/text.h"
#include "pkg/domain/validate.h"

namespace tormel::api {
namespace {

constexpr std::string_view kSubject = "storage-pool";

// The portal, target, initiator, user and password are copied into the pool as they come; Kind and
// Path are adjusted first.
struct PoolBody {
  std::string Name;
  std::string Kind;
  std::string Path;
  bool CreateDirectory = false;
  std::string Portal;
  std::string Target;
  std::string Initiator;
  std::string User;
  std::string Password;

  void Describe(json::Form& form) {
    form.Field("name", Name);
    form.Field("kind", Kind);
    form.Field("path", Path);
    form.Field("create_directory", CreateDirectory);
    form.Field("portal", Portal);
    form.Field("target", Target);
    form.Field("initiator", Initiator);
    form.Field("user", User);
    form.Field("password", Password);
  }
};

// Absent or null keys leave the stored value; name and kind are not among the keys.
struct PoolPatch {
  std::optional<std::string> Path;
  std::optional<std::string> Portal;
  std::optional<std::string> Target;
  std::optional<std::string> Initiator;
  std::optional<std::string> User;
  std::optional<std::string> Password;
  // Takes effect only when the same request changes the path, since the directory is not prepared
  // otherwise.
  bool CreateDirectory = false;

  void Describe(json::Form& form) {
    form.Field("path", Path);
    form.Field("portal", Portal);
    form.Field("target", Target);
    form.Field("initiator", Initiator);
    form.Field("user", User);
    form.Field("password", Password);
    form.Field("create_directory", CreateDirectory);
  }
};

// Puts the array under a "storage_pools" key, so the answer is an object and not a bare list.
struct PoolList {
  std::vector<domain::StoragePool> StoragePools;

  void Describe(json::Form& form) { form.Field("storage_pools", StoragePools); }
};

// Gives a single refused field the same error form as the domain validation. The message goes in
// as an argument, so braces in a pool name are not read as format fields.
Error OnePoolProblem(std::string field, std::string message) {
  domain::ValidationError problems;
  problems.Add(std::move(field), "{}", message);
  return problems.OrNil().error();
}

// "/srv/pool//" becomes "/srv/pool". A lone "/" becomes empty, which CreateStoragePool then
// refuses for a directory pool as a missing path.
std::string WithoutTrailingSlashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return std::string(path);
}

// Built on the store's not-found error, so a missing pool is reported in the same way as a missing
// record.
Error NoPool(const domain::Node& node, std::string_view name) {
  return Errorf("{}: Node {} has no pool named {}", store::ErrNotFound, node.Name, Quote(name));
}

// Only a directory pool of this host is looked at; anything else is stored as it is.
Status PrepareDirPool(Server& server, const Context& ctx, const domain::Node& node,
                      const domain::StoragePool& pool, bool create) {
  // Success here does not mean that a directory exists: pools of other kinds and of other hosts
  // return at once.
  if (pool.Kind != domain::kPoolDir || !node.IsLocal()) return {};
  if (!server.manager()) return Error("no runtime manager");
  return server.manager()->PrepareDirPool(ctx, pool.Path, create);
}

// The rules of the whole Node, checked before a directory is touched for a pool that they refuse.
Status ValidateBeforePreparing(Server& server, const domain::Node& node) {
  // The state layout describes this host's directories, so it is passed only for a local Node and
  // when there is a manager; otherwise ValidateNode gets null.
  const domain::StateLayout* layout =
      node.IsLocal() && server.manager() ? &server.manager()->layout() : nullptr;
  return domain::ValidateNode(node, layout);
}

// The pointer leads into the Node's own vector. It is valid only while that Node lives and its
// pools are neither added nor removed; null means no such id.
const domain::StoragePool* PoolByID(const domain::Node& node, std::string_view id) {
  const auto found = std::ranges::find(node.StoragePools, id, &domain::StoragePool::ID);
  return found == node.StoragePools.end() ? nullptr : &*found;
}

Result<domain::Node> ReadNode(Server& server, const Context& ctx, std::string_view id) {
  if (!server.database()) return Error("no state database");
  return store::NodeStore(*server.database()).GetNode(ctx, id);
}

void ListStoragePools(Server& server, http::ResponseWriter& response, http::Request& request) {
  Result<domain::Node> node = ReadNode(server, request.context(), request.PathValue("id"));
  if (!node.ok()) return WriteDomainError(response, node.error());
  PoolList list{node->StoragePools};
  // A stable sort keeps pools of equal name in their stored order.
  std::ranges::stable_sort(list.StoragePools, {}, &domain::StoragePool::Name);
  WriteJSON(response, 200, list);
}

void CreateStoragePool(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const std::string node_id = request.PathValue("id");
  // Read only so that an unknown Node is answered before the body is decoded. The Node itself is
  // discarded, and the edit below works on the one EditNode supplies.
  if (Result<domain::Node> node = ReadNode(server, ctx, node_id); !node.ok()) {
    return WriteDomainError(response, node.error());
  }
  PoolBody body;
  if (!Decode(response, request, body)) return;

  // The id is made before the edit, so the stored pool can be found by it afterwards. A body
  // without a kind makes a "dir" pool.
  domain::StoragePool pool{.ID = NewID("pool"),
                           .Name = body.Name,
                           .Kind = domain::StoragePoolKind(body.Kind.empty() ? "dir" : body.Kind),
                           .Path = WithoutTrailingSlashes(body.Path),
                           .Portal = body.Portal,
                           .Target = body.Target,
                           .Initiator = body.Initiator,
                           .User = body.User,
                           .Password = body.Password};
  Result<domain::Node> edited = EditNode(server, ctx, node_id, [&](domain::Node& node) -> Status {
    // Checked inside the edit, against the Node being changed, and not against the earlier read,
    // which may be out of date by now.
    if (std::ranges::any_of(node.StoragePools,
                            [&](const auto& other) { return other.Name == pool.Name; })) {
      return OnePoolProblem(
          "name", fmt::format("Node {} already has a pool named {}", node.Name, Quote(pool.Name)));
    }
    if (pool.Kind == domain::kPoolDir && pool.Path.empty()) {
      return OnePoolProblem("path", "a directory pool needs the directory it keeps volumes in");
    }
    // The pool is added before validation, because the rules look at the Node as a whole.
    node.StoragePools.push_back(pool);
    TRY(ValidateBeforePreparing(server, node));
    // Comes last in the callback, so a pool that the rules refuse leaves no new directory behind.
    return PrepareDirPool(server, ctx, node, pool, body.CreateDirectory);
  });
  if (!edited.ok()) return WriteDomainError(response, edited.error());
  // Answers with the pool as the edit returned it and not with the local copy.
  const domain::StoragePool* stored = PoolByID(*edited, pool.ID);
  if (!stored) return WriteDomainError(response, Error("the new pool was not stored"));
  server.auditor().AuditKind(ctx, ActorOf(request), "create-storage-pool", kSubject, pool.ID,
                             store::kOutcomeSuccess,
                             fmt::format("{} {} on {}", pool.Kind, pool.Name, edited->Name));
  WriteJSON(response, 201, *stored);
}

void PatchStoragePool(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const std::string node_id = request.PathValue("id");
  const std::string name = request.PathValue("name");
  // The last of equal names, as the engines' view of the Node would find it.
  const auto find = [&](domain::Node& node) -> domain::StoragePool* {
    domain::StoragePool* last = nullptr;
    for (domain::StoragePool& pool : node.StoragePools) {
      if (pool.Name == name) last = &pool;
    }
    return last;
  };
  {
    // An early look, so an unknown Node or pool is reported before any fault in the body. The
    // scope ends the copy's life, so the edit cannot use it by mistake.
    Result<domain::Node> node = ReadNode(server, ctx, node_id);
    if (!node.ok()) return WriteDomainError(response, node.error());
    if (!find(*node)) return WriteDomainError(response, NoPool(*node, name));
  }
  PoolPatch patch;
  if (!Decode(response, request, patch)) return;

  std::string pool_id;
  Result<domain::Node> edited = EditNode(server, ctx, node_id, [&](domain::Node& node) -> Status {
    domain::StoragePool* pool = find(node);
    // The pool may have gone since the first look, so it is searched for again in the Node being
    // edited.
    if (!pool) return NoPool(node, name);
    // Carried out of the callback, because the answer and the audit event identify the pool by id.
    pool_id = pool->ID;
    // Sending the stored path again is not a change, so a patch that touches only the password,
    // for example, leaves the directory alone.
    const bool path_changed = patch.Path && *patch.Path != pool->Path;
    if (path_changed) pool->Path = WithoutTrailingSlashes(*patch.Path);
    if (patch.Portal) pool->Portal = *patch.Portal;
    if (patch.Target) pool->Target = *patch.Target;
    if (patch.Initiator) pool->Initiator = *patch.Initiator;
    if (patch.User) pool->User = *patch.User;
    if (patch.Password) {
      pool->Password = *patch.Password;
      // Else the store would keep the secret of a pool that is sent without one.
      pool->ForgetPassword = patch.Password->empty();
    }
    const domain::StoragePool changed = *pool;
    TRY(ValidateBeforePreparing(server, node));
    // Validation above runs for every patch; only the directory work is skipped when the path
    // stays.
    if (!path_changed) return {};
    return PrepareDirPool(server, ctx, node, changed, patch.CreateDirectory);
  });
  if (!edited.ok()) return WriteDomainError(response, edited.error());
  const domain::StoragePool* stored = PoolByID(*edited, pool_id);
  if (!stored) return WriteDomainError(response, Error("the changed pool was not stored"));
  server.auditor().AuditKind(ctx, ActorOf(request), "update-storage-pool", kSubject, pool_id,
                             store::kOutcomeSuccess, stored->Name);
  WriteJSON(response, 200, *stored);
}

// Removes the pool from the Node's record only; the files in its directory stay, as the audit text
// says.
void DeleteStoragePool(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const std::string node_id = request.PathValue("id");
  const std::string name = request.PathValue("name");
  std::string pool_id;
  Result<domain::Node> edited = EditNode(server, ctx, node_id, [&](domain::Node& node) -> Status {
    const auto pool = std::ranges::find(node.StoragePools, name, &domain::StoragePool::Name);
    if (pool == node.StoragePools.end()) return NoPool(node, name);
    pool_id = pool->ID;
    std::vector<std::string> users;
    for (const domain::ExecutionSpace& space :
         TRY(store::DefinitionStore(*server.database()).ListExecutionSpaces(ctx, node.ID))) {
      // Devices refer to a pool by its name and not its id, so the name decides whether the pool
      // is in use.
      const bool uses = std::ranges::any_of(
          space.Devices, [&](const auto& device) { return device.Pool == name; });
      // A space with several volumes in the pool is named once in the refusal. Spaces that share a
      // name also appear once.
      if (uses && std::ranges::find(users, space.Name) == users.end()) {
        users.push_back(space.Name);
      }
    }
    if (!users.empty()) {
      return OnePoolProblem("name", fmt::format("pool {} holds volumes of {}; detach them first",
                                                Quote(name), Join(users, ", ")));
    }
    // Removes all pools of that name, so duplicates go together. The check above covers them too,
    // as it goes by name.
    std::erase_if(node.StoragePools, [&](const auto& each) { return each.Name == name; });
    return {};
  });
  if (!edited.ok()) return WriteDomainError(response, edited.error());
  server.auditor().AuditKind(ctx, ActorOf(request), "delete-storage-pool", kSubject, pool_id,
                             store::kOutcomeSuccess,
                             fmt::format("{} on {} (files kept)", name, edited->Name));
  // Status 204 carries no body, so none is passed.
  WriteJSON(response, 204);
}

}  // namespace

// The handlers keep a reference to the server, which must outlive the map they are stored in. The
// volume handlers are added to the same map, so one call registers both.
void AddStorageHandlers(Server& server, HandlerMap& handlers) {
  const auto bind = [&server](void (*handler)(Server&, http::ResponseWriter&, http::Request&)) {
    return [&server, handler](http::ResponseWriter& response, http::Request& request) {
      handler(server, response, request);
    };
  };
  handlers["listStoragePools"] = bind(ListStoragePools);
  handlers["createStoragePool"] = bind(CreateStoragePool);
  handlers["patchStoragePool"] = bind(PatchStoragePool);
  handlers["deleteStoragePool"] = bind(DeleteStoragePool);
  AddVolumeHandlers(server, handlers);
}

}  // namespace tormel::api
