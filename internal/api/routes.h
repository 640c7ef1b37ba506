#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pkg/rbac/rbac.h"

namespace tormel::api {

// What a caller needs for one route pattern. The record with nothing set is the public one.
struct RoutePermission {
  std::optional<rbac::Permission> need;
  bool signed_in = false;   // Any signed-in caller may call it.
  bool admin_only = false;  // Only a caller who holds everything may.
  // The path value naming the Execution Space the request is about; empty for none.
  std::string subject;

  bool is_public() const { return !need && !signed_in && !admin_only && subject.empty(); }
};

// The host check that runs before a route's handler.
enum class Guard {
  kNone,
  kLocalNode,            // The path value `id` names the local Node.
  kLocalExecutionSpace,  // The path value `id` names an Execution Space on the local Node.
};

struct RouteRecord {
  std::string pattern;  // As registered: "GET /api/v1/nodes/{id}".
  std::string handler;  // The name of the handler that serves it.
  RoutePermission permission;
  Guard guard = Guard::kNone;
};

// Every built-in route of the API, in the order registered.
const std::vector<RouteRecord>& RouteTable();

// The record of each pattern: the built-in routes, "/api/" and "/".
const std::map<std::string, RoutePermission, std::less<>>& PermissionTable();

}  // namespace tormel::api
