/*
 * Serves the built-in permission model and reads and replaces the roles of one user. A replacement
 * is decoded, checked entry by entry, and tested against the rule that somebody must remain able
 * to grant permissions. Only then is it stored, audited and announced to the extensions, and the
 * answer is read back from the store.
 */
#include <sstream>

#include "internal/api/server.h"
#include "internal/store/role_store.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "pkg/extension/registry.h"

namespace tormel::api {
namespace {

struct AssignmentList {
  std::vector<rbac::Assignment> Assignments;
  void Describe(json::Form& form) { form.Field("assignments", Assignments); }
};

struct PermissionModel {
  std::vector<rbac::GroupDescription> Groups;
  std::vector<rbac::Role> Roles;
  void Describe(json::Form& form) {
    form.Field("groups", Groups);
    form.Field("roles", Roles);
  }
};

// A name that is no built-in role grants nothing.
bool GrantsUserWrite(std::string_view role) {
  std::optional<rbac::Role> found = rbac::FindBuiltin(role);
  return found && found->Allows(rbac::kUsers, rbac::kWrite);
}

}  // namespace

// Builds the audit text in the order given: an operator limited to two spaces and an unlimited
// auditor give "operator over 2 Execution Space(s), auditor".
std::string DescribeAssignments(const std::vector<rbac::Assignment>& assignments) {
  if (assignments.empty()) return "nothing";
  std::vector<std::string> parts;
  for (const rbac::Assignment& assignment : assignments) {
    std::string part = assignment.Role;
    if (!assignment.Scope.Everything) {
      part += fmt::format(" over {} Execution Space(s)", assignment.Scope.ExecutionSpaces.size());
    }
    parts.push_back(std::move(part));
  }
  return Join(parts, ", ");
}

void Server::PermissionModelHandler(http::ResponseWriter& response, http::Request&) {
  WriteJSON(response, 200, PermissionModel{rbac::Groups(), rbac::Builtin()});
}

void Server::UserRoles(http::ResponseWriter& response, http::Request& request) {
  if (!st_) return WriteDomainError(response, Error("no state database"));
  Result<std::vector<rbac::Assignment>> stored =
      store::RoleStore(*st_).AssignmentsOf(request.context(), request.PathValue("name"));
  if (!stored.ok()) return WriteDomainError(response, stored.error());
  WriteJSON(response, 200, AssignmentList{std::move(*stored)});
}

// Returns an error if storing `next` for `user` would leave nobody who can grant permissions. It
// looks in turn at the new list, at the other users' stored roles and at the host's accounts, and
// stops at the first that suffices. It uses the database unchecked, so the caller must have made
// sure there is one.
Status Server::WouldStrandTheInstallation(const http::Request& request, std::string_view user,
                                          const std::vector<rbac::Assignment>& next) const {
  for (const rbac::Assignment& assignment : next) {
    if (GrantsUserWrite(assignment.Role)) return {};
  }
  const std::vector<rbac::Assignment> all =
      TRY(store::RoleStore(*st_).Assignments(request.context()));
  for (const rbac::Assignment& assignment : all) {
    // The user's own stored roles do not count, since they are about to be replaced by `next`.
    if (assignment.User != user && GrantsUserWrite(assignment.Role)) return {};
  }
  Result<std::vector<accounts::Account>> hosts =
      cfg_.Accounts ? cfg_.Accounts() : accounts::System();
  // If the accounts cannot be read, nobody is assumed to be an administrator by way of the host,
  // and the change is refused.
  if (hosts.ok()) {
    for (const accounts::Account& account : *hosts) {
      if (account.Username == "root" || InAdminGroup(request.context(), account.Username)) {
        return {};
      }
    }
  }
  return Error("this would leave nobody able to grant permissions; give somebody the "
               "administrator role first");
}

// Replaces the whole list rather than adding to it, so an empty list takes away all of the user's
// stored roles.
void Server::SetUserRoles(http::ResponseWriter& response, http::Request& request) {
  if (!st_) return WriteDomainError(response, Error("no state database"));
  const std::string user = request.PathValue("name");
  request.SetBodyLimit(kMaxJSONBody);
  Result<std::string> body = request.ReadWholeBody();
  if (!body.ok()) return WriteError(response, 400, "invalid", body.error().message());
  json::Value value;
  try {
    std::istringstream in(*body);
    in >> value;
  } catch (const std::exception& failure) {
    return WriteError(response, 400, "invalid", fmt::format("json: {}", failure.what()));
  }
  Result<AssignmentList> decoded = json::FromValue<AssignmentList>(value);
  if (!decoded.ok()) return WriteError(response, 400, "invalid", decoded.error().message());
  std::vector<rbac::Assignment> next = std::move(decoded->Assignments);
  for (size_t i = 0; i < next.size(); ++i) {
    // The index in the message counts from 0, so a bad second entry is reported as assignments[1].
    if (!rbac::FindBuiltin(next[i].Role)) {
      return WriteError(response, 400, "invalid",
                        fmt::format("assignments[{}].role: there is no role called {}", i,
                                    Quote(next[i].Role)));
    }
    if (!next[i].Scope.Everything && next[i].Scope.ExecutionSpaces.empty()) {
      return WriteError(response, 400, "invalid",
                        fmt::format("assignments[{}].scope: a scope that names nothing grants "
                                    "nothing; say everything, or name the Execution Spaces",
                                    i));
    }
    // The path decides whose roles these are; a user named in the body is overwritten.
    next[i].User = user;
  }
  if (const Status guarded = WouldStrandTheInstallation(request, user, next); !guarded.ok()) {
    return WriteError(response, 409, "conflict", guarded.error().message());
  }
  // In one transaction, so that a failure half-way leaves the roles as they were.
  if (const Status replaced = store::RoleStore(*st_).ReplaceUserAssignments(
          request.context(), user, next, ActorOf(request));
      !replaced.ok()) {
    return WriteDomainError(response, replaced.error());
  }
  auditor_.AuditKind(request.context(), ActorOf(request), "set-roles", "user", AuditName(user),
                     store::kOutcomeSuccess, DescribeAssignments(next));
  // Comes after the replacement has succeeded, so a refused or failed change announces nothing.
  extension::RoleAssignmentsChanged();
  // Answers with what the store now holds, which can differ from the request in order and in
  // repeated entries.
  UserRoles(response, request);
}

}  // namespace tormel::api
