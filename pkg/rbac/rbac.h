#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/text_enum.h"

// What a signed-in person may do. Nothing is stored here, and everything is safe on any thread.
namespace tormel::rbac {

using Group = TextEnum<struct GroupTag>;
inline const Group kExecutionSpaces{"execution-spaces"};
inline const Group kLifecycle{"lifecycle"};
inline const Group kConsole{"console"};
inline const Group kHostConsole{"host-console"};
inline const Group kStorage{"storage"};
inline const Group kNetworks{"networks"};
inline const Group kNodes{"nodes"};
inline const Group kAudit{"audit"};
inline const Group kSettings{"settings"};
inline const Group kUsers{"users"};

using Level = TextEnum<struct LevelTag>;
inline const Level kRead{"read"};
inline const Level kWrite{"write"};  // Implies read.

inline constexpr char kRoleAdministrator[] = "administrator";
inline constexpr char kRoleAuditor[] = "auditor";
inline constexpr char kRoleExecutionSpaceUser[] = "execution-space-user";
inline constexpr char kRoleOperator[] = "operator";

// How an unlimited scope is stored, and therefore no ID for an Execution Space.
inline constexpr std::string_view kScopeEverything = "everything";

struct Permission {
  rbac::Group Group;
  rbac::Level Level;

  // "lifecycle:write".
  std::string String() const;

  void Describe(json::Form& form);
  bool operator==(const Permission&) const = default;
};

// True when one of `grants` satisfies a request for that group and level.
bool Allows(std::span<const Permission> grants, const Group& group, const Level& level);

struct Scope {
  bool Everything = false;
  std::vector<std::string> ExecutionSpaces;

  // The empty ID stands for a request about no single Execution Space, which only an unlimited
  // scope covers.
  bool Covers(std::string_view execution_space_id) const;

  void Describe(json::Form& form);
  bool operator==(const Scope&) const = default;
};

struct Assignment {
  std::string User;  // A host account.
  std::string Role;
  rbac::Scope Scope;

  void Describe(json::Form& form);
  bool operator==(const Assignment&) const = default;
};

struct Role {
  std::string Name;
  std::string What;
  std::vector<Permission> Grants;
  bool Builtin = false;

  bool Allows(const Group& group, const Level& level) const {
    return rbac::Allows(Grants, group, level);
  }

  void Describe(json::Form& form);
  bool operator==(const Role&) const = default;
};

// A group as it is explained to whoever grants it.
struct GroupDescription {
  rbac::Group Group;
  std::string Title;
  std::string What;

  void Describe(json::Form& form);
  bool operator==(const GroupDescription&) const = default;
};

// In the order in which they are shown.
std::vector<GroupDescription> Groups();
// Sorted by name.
std::vector<Role> Builtin();
std::optional<Role> FindBuiltin(std::string_view name);

using RoleLookup = std::function<std::optional<Role>(std::string_view name)>;

// Decides one request of the user who holds `assignments`. Each grants its role over its own scope
// only; one whose role is not found grants nothing.
bool Allowed(std::span<const Assignment> assignments, const RoleLookup& lookup, const Group& group,
             const Level& level, std::string_view execution_space_id);

}  // namespace tormel::rbac
