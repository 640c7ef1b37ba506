/*
 * Decides whether a request may go on, from the permission record of its route and from who is
 * calling. A daemon is recognised first and judged by its own list of grants; everybody else is
 * judged by identity and then by the role assignments in the state database. Assignments are read
 * afresh for each decision, so a changed role counts from the next request on. Handlers can ask
 * about a further permission in the course of a request, which follows the same path without a
 * route record.
 */
#include "internal/api/identity.h"
#include "internal/api/server.h"
#include "internal/store/role_store.h"
#include "pkg/base/text.h"
#include "pkg/extension/callers.h"

namespace tormel::api {
namespace {

// Handed to rbac::Allowed, which gets roles by name through it. Only built-in roles can be found
// this way.
std::optional<rbac::Role> RoleOf(std::string_view name) { return rbac::FindBuiltin(name); }

// Looks at group and level alone. A daemon's grant is not tied to one Execution Space.
bool MayFromList(const extension::DaemonCaller& caller, const rbac::Permission& need) {
  return rbac::Allows(caller.May, need.Group, need.Level);
}

}  // namespace

// Gives the path segment that stands where the pattern has {name}. Only the number of segments is
// compared, not the fixed ones, so the path should already have matched the pattern. For "POST
// /api/v1/execution-spaces/{id}/activate" the method is dropped, {id} is segment 3 counted from 0,
// and a path with es-1 there gives "es-1".
std::string PathValueOf(std::string_view path, std::string_view name, std::string_view pattern) {
  if (const size_t blank = pattern.find(' '); blank != std::string_view::npos) {
    pattern.remove_prefix(blank + 1);
  }
  const std::vector<std::string_view> want = Split(Trim(pattern, "/"), '/');
  const std::vector<std::string_view> have = Split(Trim(path, "/"), '/');
  if (want.size() != have.size()) return {};
  const std::string variable = "{" + std::string(name) + "}";
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] == variable) return std::string(have[i]);
  }
  return {};
}

bool Server::InAdminGroup(const Context& ctx, std::string_view user) const {
  if (user.empty()) return false;
  std::string group = "tormel-admins";
  // A group that cannot be read, or comes back empty, leaves the default name in force.
  if (cfg_.AdminGroup) {
    if (Result<std::string> reported = cfg_.AdminGroup(ctx); reported.ok() && !reported->empty()) {
      group = *reported;
    }
  }
  Result<std::vector<accounts::Account>> all =
      cfg_.Accounts ? cfg_.Accounts() : accounts::System();
  // Without a list of accounts nobody counts as an administrator.
  if (!all.ok()) return false;
  for (const accounts::Account& account : *all) {
    if (account.Username == user) return account.In(group);
  }
  return false;
}

bool Server::HasEverything(const http::Request& request, const Identity& identity) const {
  // Stands first so that no later rule can give a daemon more than its grants.
  if (identity.Method == "daemon") return false;
  if (identity.Method == "token" || identity.User == "root" || !cfg_.RequireAuth) return true;
  if (!st_) return false;
  // The admin group counts only while no assignment exists at all, so that somebody can hand out
  // the first role. From then on its members need roles like others. A failed read gives nothing.
  Result<std::vector<rbac::Assignment>> all = store::RoleStore(*st_).Assignments(request.context());
  return all.ok() && all->empty() && InAdminGroup(request.context(), identity.User);
}

bool Server::MayAlsoAbout(const http::Request& request, const rbac::Group& group,
                          const rbac::Level& level, std::string_view execution_space_id) const {
  // The Execution Space plays no part for a daemon, whose grants carry none.
  if (const auto* caller = extension::DaemonCallerOf(request.context())) {
    return MayFromList(*caller, {group, level});
  }
  const Identity identity = IdentityOf(request);
  if (HasEverything(request, identity)) return true;
  if (identity.User.empty() || !st_) return false;
  Result<std::vector<rbac::Assignment>> mine =
      store::RoleStore(*st_).AssignmentsOf(request.context(), identity.User);
  // A failed read refuses, and the log is the only place that tells it from a missing role.
  if (!mine.ok()) {
    log_.Error("reading permissions", "user", identity.User, "error", mine.error());
    return false;
  }
  return rbac::Allowed(*mine, RoleOf, group, level, execution_space_id);
}

// Returns the decision with the reason for a refusal; the reason is empty when the request may go
// on.
std::pair<bool, std::string> Server::Authorised(const http::Request& request) const {
  const auto [record, found] = PermissionFor(request);
  // A route without a record is refused, so a new route stays shut until it gets one.
  if (!found) return {false, "this operation has no permission defined"};
  if (const auto* caller = extension::DaemonCallerOf(request.context())) {
    // No grant opens such a route to a daemon. One that only asks for a signed-in caller takes the
    // daemon as such.
    if (record.admin_only) return {false, "this operation is an administrator's"};
    if (record.signed_in || !record.need) return {true, ""};
    if (MayFromList(*caller, *record.need)) return {true, ""};
    return {false, caller->By + " was not granted " + record.need->String()};
  }
  const Identity identity = IdentityOf(request);
  if (record.admin_only || record.signed_in) {
    // Asked before the user name is looked at, because a token is accepted by its method alone.
    if (HasEverything(request, identity)) return {true, ""};
    if (identity.User.empty()) return {false, "sign in to use this"};
    if (record.signed_in) return {true, ""};
    return {false, "this operation is an administrator's"};
  }
  if (record.need) {
    if (HasEverything(request, identity)) return {true, ""};
    if (identity.User.empty()) return {false, "sign in to use this"};
    if (!st_) return {false, "permissions could not be read"};
    Result<std::vector<rbac::Assignment>> mine =
        store::RoleStore(*st_).AssignmentsOf(request.context(), identity.User);
    if (!mine.ok()) {
      log_.Error("reading permissions", "user", identity.User, "error", mine.error());
      return {false, "permissions could not be read"};
    }
    // Stays empty when the record names no path variable or no route matches. Otherwise it is the
    // id from the path, such as "es-one", and the role must cover it.
    std::string subject;
    if (!record.subject.empty()) {
      if (std::optional<Router::Match> match = router_.Find(request)) {
        subject = PathValueOf(request.path(), record.subject, *match->pattern);
      }
    }
    if (rbac::Allowed(*mine, RoleOf, record.need->Group, record.need->Level, subject)) {
      return {true, ""};
    }
    return {false, "you do not have permission: " + record.need->String()};
  }
  // The record asks for nothing, so the route is open to any caller.
  return {true, ""};
}

}  // namespace tormel::api
