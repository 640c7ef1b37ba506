/*
 * Decides whether a user's role assignments permit a request, and defines the permission groups
 * and built-in roles. Allowed() takes each assignment in turn: its scope must cover the Execution
 * Space, its role must be found by the caller's lookup, and one of the role's grants must match.
 * Rights therefore add up across assignments, and nothing can take away what another assignment
 * grants. The Describe methods name the fields for JSON.
 */
#include "pkg/rbac/rbac.h"

#include <algorithm>

#include "pkg/base/json_form.h"

namespace tormel::rbac {
namespace {

// A group listed in `writes` needs no entry in `reads`, because Allows() lets a write grant
// satisfy a read.
Role BuiltinRole(const char* name, const char* what, const std::vector<Group>& writes,
                 const std::vector<Group>& reads) {
  Role role{.Name = name, .What = what, .Builtin = true};
  for (const Group& group : writes) role.Grants.push_back({group, kWrite});
  for (const Group& group : reads) role.Grants.push_back({group, kRead});
  return role;
}

std::vector<Role> MakeBuiltinRoles() {
  std::vector<Group> all;
  // Taken from Groups(), so a group added there reaches the administrator by itself, while the
  // other roles list theirs by hand. Only the administrator holds kHostConsole, kSettings and
  // kUsers.
  for (const GroupDescription& description : Groups()) all.push_back(description.Group);
  // Keep these sorted by name: Builtin() returns them in this order and does not sort.
  return {
      BuiltinRole(kRoleAdministrator, "Everything, including granting these permissions to others.",
                  all, {}),
      BuiltinRole(kRoleAuditor,
                  "Reads everything, including the audit trail. Changes nothing, and reaches no "
                  "console: a console is a way in, not a way to look.",
                  {}, {kExecutionSpaces, kLifecycle, kStorage, kNetworks, kNodes, kAudit}),
      BuiltinRole(kRoleExecutionSpaceUser,
                  "Uses the Execution Spaces they are given: starts and stops them and reaches "
                  "their consoles. Sees nothing else of the platform. Meant to be granted over "
                  "named Execution Spaces rather than over all of them.",
                  {kLifecycle, kConsole}, {kExecutionSpaces}),
      BuiltinRole(kRoleOperator,
                  "Runs the platform: creates and clones Execution Spaces, defines their storage "
                  "and networks, and starts and stops them. Not accounts, not the platform's own "
                  "settings.",
                  {kExecutionSpaces, kLifecycle, kConsole, kStorage, kNetworks}, {kNodes, kAudit}),
  };
}

const std::vector<Role>& BuiltinRoles() {
  // Built once, on first use, which the language makes safe across threads. It is never deleted,
  // so a thread still running at exit cannot find it destroyed.
  static const auto* const roles = new std::vector<Role>(MakeBuiltinRoles());
  return *roles;
}

}  // namespace

std::string Permission::String() const { return fmt::format("{}:{}", Group, Level); }

void Permission::Describe(json::Form& form) {
  form.Field("group", Group);
  form.Field("level", Level);
}

bool Allows(std::span<const Permission> grants, const Group& group, const Level& level) {
  return std::ranges::any_of(grants, [&](const Permission& grant) {
    // A read request is met by either level, a write request by a write grant alone.
    return grant.Group == group && (grant.Level == kWrite || grant.Level == level);
  });
}

bool Scope::Covers(std::string_view execution_space_id) const {
  if (Everything) return true;
  // The empty ID is refused before the search, so a list such as {"part-a", ""} does not cover a
  // request about no single Execution Space. IDs must match exactly, including case.
  return !execution_space_id.empty() &&
         std::ranges::count(ExecutionSpaces, execution_space_id) != 0;
}

void Scope::Describe(json::Form& form) {
  // Leaves out the unset half: an unlimited scope is written as {"everything":true}, without a
  // list.
  form.OmitEmpty("everything", Everything);
  form.OmitEmpty("execution_spaces", ExecutionSpaces);
}

void Assignment::Describe(json::Form& form) {
  form.Field("user", User);
  form.Field("role", Role);
  form.Field("scope", Scope);
}

void Role::Describe(json::Form& form) {
  form.Field("name", Name);
  form.Field("what", What);
  form.Field("grants", Grants);
  form.Field("builtin", Builtin);
}

void GroupDescription::Describe(json::Form& form) {
  form.Field("group", Group);
  form.Field("title", Title);
  form.Field("what", What);
}

std::vector<GroupDescription> Groups() {
  return {
      {kExecutionSpaces, "Execution Spaces",
       "Define, change and remove Execution Spaces. Not starting or stopping them."},
      {kLifecycle, "Running and stopping",
       "Activate, load, reset, shut down and force-stop Execution Spaces."},
      {kConsole, "Consoles",
       "Reach the console of a running Execution Space - which is the keyboard of the guest."},
      {kHostConsole, "Node terminal",
       "Open a terminal on the machine a Node runs on. It runs as the operator's own host account, "
       "which decides what it can then do."},
      {kStorage, "Storage", "Storage pools, volumes and installation images."},
      {kNetworks, "Networks", "The networks Execution Spaces are attached to."},
      {kNodes, "Nodes", "Register, probe and remove Nodes, and read the hosts underneath them."},
      {kAudit, "Audit", "Read what was done and what was refused."},
      {kSettings, "Settings", "Session limits, password recovery and the mail server."},
      {kUsers, "Users and permissions",
       "Add and remove accounts, and grant what they may do - including everything above."},
  };
}

// Returns a copy, so a caller may change it without touching the shared list.
std::vector<Role> Builtin() { return BuiltinRoles(); }

std::optional<Role> FindBuiltin(std::string_view name) {
  // The name must match exactly: "Administrator" finds nothing.
  auto found = std::ranges::find(BuiltinRoles(), name, &Role::Name);
  if (found == BuiltinRoles().end()) return std::nullopt;
  return *found;
}

bool Allowed(std::span<const Assignment> assignments, const RoleLookup& lookup, const Group& group,
             const Level& level, std::string_view execution_space_id) {
  return std::ranges::any_of(assignments, [&](const Assignment& assignment) {
    // Checked first, so the lookup runs only for assignments that apply to this Execution Space.
    if (!assignment.Scope.Covers(execution_space_id)) return false;
    const std::optional<Role> role = lookup(assignment.Role);
    // A role that is not found ends only its own assignment; the ones after it are still tried.
    return role && role->Allows(group, level);
  });
}

}  // namespace tormel::rbac
