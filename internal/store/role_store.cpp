/*
 * Stores role assignments as rows of user, role and a scope encoded as text. Each insertion goes
 * through GrantTo, which encodes the scope, and each listing through ReadAssignment, which decodes
 * it. The replacing methods delete and insert within one transaction, and revoking is a
 * replacement by nothing.
 */
#include "internal/store/role_store.h"

#include "pkg/base/text.h"

namespace tormel::store {
namespace {

using rbac::Assignment;

// The word for all Execution Spaces, or the ids one to a line.
std::string EncodeScope(const rbac::Scope& scope) {
  // Ids listed beside Everything are not stored.
  if (scope.Everything) return std::string(rbac::kScopeEverything);
  // The ids keep their order, so {"b", "a"} becomes "b\na", a different text from that of {"a",
  // "b"}.
  std::string ids = Join(scope.ExecutionSpaces, "\n");
  // A scope limited to an id that is that very word must stay limited: the line end sees to it.
  return ids == rbac::kScopeEverything ? ids + "\n" : ids;
}

rbac::Scope DecodeScope(std::string_view text) {
  // Compared before any trimming: "everything\n" and " everything" are not the bare word and
  // decode to a scope limited to that one id.
  if (text == rbac::kScopeEverything) return {.Everything = true};
  rbac::Scope scope;
  for (std::string_view line : Split(text, '\n')) {
    // Blank lines vanish and ids lose their outer spaces, so "\n a \n\t\nb\n" gives "a" and "b".
    if (std::string_view id = Trim(line); !id.empty()) scope.ExecutionSpaces.emplace_back(id);
  }
  return scope;
}

Status ReadAssignment(const Row& row, Assignment& assignment) {
  std::string scope;
  TRY(row.Scan(assignment.User, assignment.Role, scope));
  assignment.Scope = DecodeScope(scope);
  return {};
}

// On a conflict the existing row stays, with its first time and grantor. `user` is passed apart
// from the assignment because ReplaceUserAssignments ignores the User fields.
Status GrantTo(Connection& db, std::string_view user, const Assignment& assignment,
               std::string_view by) {
  return db.Exec(
      "INSERT INTO role_assignments (username, role, scope, created_at, created_by)"
      " VALUES (?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
      {user, assignment.Role, EncodeScope(assignment.Scope), NowRFC3339(), by});
}

}  // namespace

Status RoleStore::Grant(const Context& ctx, std::string_view by,
                        const Assignment& assignment) const {
  return database_->With(
      ctx, [&](Connection& db) { return GrantTo(db, assignment.User, assignment, by); });
}

Status RoleStore::RevokeUser(const Context& ctx, std::string_view user) const {
  // The empty `by` is never stored, as no row is inserted.
  return ReplaceUserAssignments(ctx, user, {}, "");
}

Result<std::vector<Assignment>> RoleStore::AssignmentsOf(const Context& ctx,
                                                         std::string_view user) const {
  return database_->List<Assignment>(
      ctx,
      "SELECT username, role, scope FROM role_assignments WHERE username = ? ORDER BY role, scope",
      {user}, ReadAssignment);
}

Result<std::vector<Assignment>> RoleStore::Assignments(const Context& ctx) const {
  return database_->List<Assignment>(
      ctx, "SELECT username, role, scope FROM role_assignments ORDER BY username, role, scope", {},
      ReadAssignment);
}

Status RoleStore::ReplaceAssignments(const Context& ctx, const std::vector<Assignment>& assignments,
                                     std::string_view by) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    // If an insertion fails, TRY leaves the function with the error and the transaction brings the
    // deleted rows back.
    TRY(db.Exec("DELETE FROM role_assignments"));
    for (const Assignment& each : assignments) TRY(GrantTo(db, each.User, each, by));
    return {};
  });
}

Status RoleStore::ReplaceUserAssignments(const Context& ctx, std::string_view user,
                                         const std::vector<Assignment>& assignments,
                                         std::string_view by) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    TRY(db.Exec("DELETE FROM role_assignments WHERE username = ?", {user}));
    for (const Assignment& each : assignments) TRY(GrantTo(db, user, each, by));
    return {};
  });
}

}  // namespace tormel::store
