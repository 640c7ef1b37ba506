#pragma once

#include <string_view>
#include <vector>

#include "internal/store/database.h"
#include "pkg/rbac/rbac.h"

namespace tormel::store {

// The users' role assignments; `by` names who makes the change. Granting what is held and revoking
// what is not are no errors. Lists are ordered by user, role and scope.
class RoleStore {
 public:
  explicit RoleStore(Database& database) : database_(&database) {}

  Status Grant(const Context& ctx, std::string_view by, const rbac::Assignment& assignment) const;
  Status RevokeUser(const Context& ctx, std::string_view user) const;
  Result<std::vector<rbac::Assignment>> AssignmentsOf(const Context& ctx,
                                                      std::string_view user) const;
  Result<std::vector<rbac::Assignment>> Assignments(const Context& ctx) const;
  // Replaces the assignments of all users.
  Status ReplaceAssignments(const Context& ctx, const std::vector<rbac::Assignment>& assignments,
                            std::string_view by) const;
  // Leaves `user` with exactly these roles and scopes, with no moment between the old and the new.
  // The User fields of `assignments` are ignored.
  Status ReplaceUserAssignments(const Context& ctx, std::string_view user,
                                const std::vector<rbac::Assignment>& assignments,
                                std::string_view by) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
