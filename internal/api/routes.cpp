/*
 * Holds the API's routes as data: for each pattern the name of its handler, the permission a
 * caller needs and the host check to run first. RouteTable is the single source, and
 * PermissionTable derives from it a lookup by pattern, adding the two catch-all prefixes that have
 * no row. Both are built on their first call and stay unchanged afterwards, so the references they
 * return remain valid while the program runs. The permission travels with the row, so a route
 * cannot be listed without deciding who may call it.
 */
#include "internal/api/routes.h"

namespace tormel::api {
namespace {

// Every field keeps its default, which is exactly what is_public() tests for. Setting any of them
// here, even just the subject, would stop all the rows that use this from counting as public.
RoutePermission Public() { return {}; }

// Builds the record of a route that asks for one level in one permission group. The subject is the
// name of a path variable, not its value: "id" for "/api/v1/execution-spaces/{id}/log" means that
// the request is about the Execution Space found under that variable. Left out, it is empty and
// the permission is tied to no single Execution Space, as with the list routes. The name must be
// spelled as in the row's own pattern, because path values are stored under that name.
RoutePermission Need(const rbac::Group& group, const rbac::Level& level,
                     std::string subject = {}) {
  // The two false values are signed_in and admin_only. The fields are filled by position, so
  // reordering RoutePermission would silently change what these flags mean.
  return {rbac::Permission{group, level}, false, false, std::move(subject)};
}

}  // namespace

// One row per pattern; the five patterns of the relay share its handler.
const std::vector<RouteRecord>& RouteTable() {
  // The level is chosen per row and does not follow from the HTTP method: attaching to a console
  // is a GET that needs write, while validating an Execution Space is a POST that needs only read.
  // Rows under "/execution-spaces/{id}" name "id" as their subject; under "/nodes/{id}" the same
  // variable is a Node, so those rows name none. A row without a fourth value has Guard::kNone.
  // The relay rows ask for read on Nodes whatever their method. HEAD has no rows, since the router
  // lets GET rows answer it.
  static const std::vector<RouteRecord> table = {
      {"GET /api/v1/health", "health", Public()},
      {"GET /api/v1/capabilities", "capabilities", Public()},
      {"POST /api/v1/login", "login", Public()},
      {"POST /api/v1/logout", "logout", Public()},
      {"GET /api/v1/session", "session", Public()},
      {"POST /api/v1/password-reset/request", "requestPasswordReset", Public()},
      {"POST /api/v1/password-reset/confirm", "confirmPasswordReset", Public()},
      {"GET /api/v1/settings/security", "getSecuritySettings", Need(rbac::kSettings, rbac::kRead)},
      {"PUT /api/v1/settings/security", "putSecuritySettings", Need(rbac::kSettings, rbac::kWrite)},
      {"GET /api/v1/settings/mail", "getMailSettings", Need(rbac::kSettings, rbac::kRead)},
      {"PUT /api/v1/settings/mail", "putMailSettings", Need(rbac::kSettings, rbac::kWrite)},
      {"POST /api/v1/settings/mail/test", "testMail", Need(rbac::kSettings, rbac::kWrite)},
      {"GET /api/v1/users", "listUsers", Need(rbac::kUsers, rbac::kRead)},
      {"PUT /api/v1/users/{name}", "updateUser", Need(rbac::kUsers, rbac::kWrite)},
      {"POST /api/v1/users", "createUser", Need(rbac::kUsers, rbac::kWrite)},
      {"DELETE /api/v1/users/{name}", "deleteUser", Need(rbac::kUsers, rbac::kWrite)},
      {"POST /api/v1/users/{name}/lock", "lockUser", Need(rbac::kUsers, rbac::kWrite)},
      {"POST /api/v1/users/{name}/unlock", "unlockUser", Need(rbac::kUsers, rbac::kWrite)},
      {"GET /api/v1/permissions", "permissionModel", Need(rbac::kUsers, rbac::kRead)},
      {"GET /api/v1/users/{name}/roles", "userRoles", Need(rbac::kUsers, rbac::kRead)},
      {"PUT /api/v1/users/{name}/roles", "setUserRoles", Need(rbac::kUsers, rbac::kWrite)},
      {"GET /api/v1/nodes", "listSystems", Need(rbac::kNodes, rbac::kRead)},
      {"POST /api/v1/nodes", "createSystem", Need(rbac::kNodes, rbac::kWrite)},
      {"POST /api/v1/nodes/discover", "discoverNode", Need(rbac::kNodes, rbac::kWrite)},
      {"GET /api/v1/nodes/{id}", "getSystem", Need(rbac::kNodes, rbac::kRead)},
      {"PUT /api/v1/nodes/{id}", "updateSystem", Need(rbac::kNodes, rbac::kWrite)},
      {"PATCH /api/v1/nodes/{id}", "patchNode", Need(rbac::kNodes, rbac::kWrite)},
      {"DELETE /api/v1/nodes/{id}", "deleteNode", Need(rbac::kNodes, rbac::kWrite)},
      {"POST /api/v1/nodes/{id}/test-connection", "testNodeConnection", Need(rbac::kNodes, rbac::kRead)},
      {"GET /api/v1/nodes/{id}/status", "systemStatus", Need(rbac::kNodes, rbac::kRead), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/shutdown", "nodePowerOff", Need(rbac::kNodes, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/restart", "nodeRestart", Need(rbac::kNodes, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/console", "openNodeConsole", Need(rbac::kHostConsole, rbac::kWrite), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/console/attach", "attachNodeConsole", Need(rbac::kHostConsole, rbac::kWrite), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/overview", "systemOverview", Need(rbac::kNodes, rbac::kRead), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/metrics", "systemMetrics", Need(rbac::kNodes, rbac::kRead), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/host", "nodeHost", Need(rbac::kNodes, rbac::kRead), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/network-topology", "networkTopology", Need(rbac::kNetworks, rbac::kRead)},
      {"GET /api/v1/nodes/{id}/execution-space-defaults", "newExecutionSpaceDefaults", Need(rbac::kNodes, rbac::kRead)},
      {"GET /api/v1/networks", "listNetworks", Need(rbac::kNetworks, rbac::kRead)},
      {"GET /api/v1/networks/{uuid}", "getNetwork", Need(rbac::kNetworks, rbac::kRead)},
      {"PATCH /api/v1/networks/{uuid}", "patchNetwork", Need(rbac::kNetworks, rbac::kWrite)},
      {"DELETE /api/v1/networks/{uuid}", "deleteNetwork", Need(rbac::kNetworks, rbac::kWrite)},
      {"POST /api/v1/nodes/{id}/networks", "createNetwork", Need(rbac::kNetworks, rbac::kWrite)},
      {"GET /api/v1/nodes/{id}/internal-networks", "listInternalNetworks", Need(rbac::kNetworks, rbac::kRead), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/internal-networks/{name}", "getInternalNetwork", Need(rbac::kNetworks, rbac::kRead), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/internal-networks/{name}/start", "startInternalNetwork", Need(rbac::kNetworks, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/internal-networks/{name}/stop", "stopInternalNetwork", Need(rbac::kNetworks, rbac::kWrite), Guard::kLocalNode},
      {"GET /api/v1/nodes/{id}/storage-pools", "listStoragePools", Need(rbac::kStorage, rbac::kRead)},
      {"POST /api/v1/nodes/{id}/storage-pools", "createStoragePool", Need(rbac::kStorage, rbac::kWrite)},
      {"PATCH /api/v1/nodes/{id}/storage-pools/{name}", "patchStoragePool", Need(rbac::kStorage, rbac::kWrite)},
      {"DELETE /api/v1/nodes/{id}/storage-pools/{name}", "deleteStoragePool", Need(rbac::kStorage, rbac::kWrite)},
      {"GET /api/v1/nodes/{id}/volumes", "listVolumes", Need(rbac::kStorage, rbac::kRead), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/volumes", "createVolume", Need(rbac::kStorage, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/images", "uploadImage", Need(rbac::kStorage, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/volumes/{name}/align", "alignVolume", Need(rbac::kStorage, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/nodes/{id}/volumes/{name}/convert", "convertVolume", Need(rbac::kStorage, rbac::kWrite), Guard::kLocalNode},
      {"PATCH /api/v1/nodes/{id}/volumes/{name}", "updateVolume", Need(rbac::kStorage, rbac::kWrite), Guard::kLocalNode},
      {"DELETE /api/v1/nodes/{id}/volumes/{name}", "deleteVolume", Need(rbac::kStorage, rbac::kWrite), Guard::kLocalNode},
      {"POST /api/v1/ssh-keys", "generateSSHKey", Need(rbac::kExecutionSpaces, rbac::kWrite)},
      {"GET /api/v1/nodes/{id}/execution-spaces", "listExecutionSpaces", Need(rbac::kExecutionSpaces, rbac::kRead)},
      {"POST /api/v1/nodes/{id}/execution-spaces", "createExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kWrite)},
      {"POST /api/v1/nodes/{id}/execution-spaces/validate", "validateExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kRead)},
      {"GET /api/v1/nodes/{id}/execution-spaces/suggested", "suggestedExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kRead)},
      {"POST /api/v1/execution-spaces/{id}/clone", "cloneExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kRead, "id")},
      {"GET /api/v1/execution-spaces/{id}", "getExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kRead, "id"), Guard::kLocalExecutionSpace},
      {"PUT /api/v1/execution-spaces/{id}", "updateExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kWrite, "id")},
      {"DELETE /api/v1/execution-spaces/{id}", "deleteExecutionSpace", Need(rbac::kExecutionSpaces, rbac::kWrite, "id")},
      {"GET /api/v1/execution-spaces/{id}/defaults", "executionSpaceDefaults", Need(rbac::kExecutionSpaces, rbac::kRead, "id")},
      {"GET /api/v1/execution-spaces/{id}/metrics", "executionSpaceMetrics", Need(rbac::kExecutionSpaces, rbac::kRead, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/execution-spaces/{id}/log", "executionSpaceLog", Need(rbac::kExecutionSpaces, rbac::kRead, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/execution-spaces/{id}/unit-record/{device}/output", "unitRecordOutput", Need(rbac::kExecutionSpaces, rbac::kRead, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/unit-record/{device}/deck", "submitDeck", Need(rbac::kConsole, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/execution-spaces/{id}/command-line", "commandLine", Need(rbac::kExecutionSpaces, rbac::kWrite, "id")},
      {"POST /api/v1/execution-spaces/{id}/activate", "activate", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/activate-incoming", "activateIncoming", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/migration/qmp", "migrationQMP", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/system-load", "systemLoad", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/reset", "reset", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/shutdown", "shutdown", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/force-stop", "forceStop", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/deactivate", "deactivate", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/via/{node}/{rest...}", "relay", Need(rbac::kNodes, rbac::kRead)},
      {"POST /api/v1/via/{node}/{rest...}", "relay", Need(rbac::kNodes, rbac::kRead)},
      {"PUT /api/v1/via/{node}/{rest...}", "relay", Need(rbac::kNodes, rbac::kRead)},
      {"PATCH /api/v1/via/{node}/{rest...}", "relay", Need(rbac::kNodes, rbac::kRead)},
      {"DELETE /api/v1/via/{node}/{rest...}", "relay", Need(rbac::kNodes, rbac::kRead)},
      {"POST /api/v1/execution-spaces/{id}/lock", "lockExecutionSpace", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"DELETE /api/v1/execution-spaces/{id}/lock", "unlockExecutionSpace", Need(rbac::kLifecycle, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/reconcile", "reconcile", Need(rbac::kLifecycle, rbac::kRead)},
      {"GET /api/v1/execution-spaces/{id}/console", "console", Need(rbac::kConsole, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/execution-spaces/{id}/consoles", "listConsoles", Need(rbac::kConsole, rbac::kWrite, "id")},
      {"GET /api/v1/execution-spaces/{id}/console/attach", "attachConsole", Need(rbac::kConsole, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"POST /api/v1/execution-spaces/{id}/console/type", "typeOnConsole", Need(rbac::kConsole, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/execution-spaces/{id}/screen/attach", "attachScreen", Need(rbac::kConsole, rbac::kWrite, "id"), Guard::kLocalExecutionSpace},
      {"GET /api/v1/audit", "auditLog", Need(rbac::kAudit, rbac::kRead)},
      {"GET /api/v1/execution-spaces/{id}/audit", "executionSpaceAudit", Need(rbac::kAudit, rbac::kRead, "id")},
      {"GET /api/v1/events", "events", Need(rbac::kExecutionSpaces, rbac::kRead)},
  };
  // Where one matching pattern is more specific than another, the router ignores the order of the
  // rows: "/nodes/discover" would beat "/nodes/{id}" from any position. The tests do depend on the
  // table's shape, though. They pin the number of rows, how many are public, have a subject or
  // carry each guard, and which handler sits at index 24, so a new row needs those numbers
  // adjusted.
  return table;
}

// The keys are the patterns exactly as they stand in the rows, method included, which is also the
// text Router::Find hands back through Match::pattern for a route registered under it. A request
// can therefore be matched first and its requirements looked up by the pattern found. The
// transparent comparator allows a lookup by string_view without building a string.
const std::map<std::string, RoutePermission, std::less<>>& PermissionTable() {
  // The function is called on the spot, so the map can be filled step by step and still end up
  // const. It runs once, even when several threads arrive together. RouteTable must not call back
  // into PermissionTable, because entering a static's initialization again from within itself is
  // undefined.
  static const std::map<std::string, RoutePermission, std::less<>> table = [] {
    std::map<std::string, RoutePermission, std::less<>> records;
    // emplace keeps the record already there, so of two rows with the same pattern the first would
    // decide the permission and the second would be dropped without a word. The tests check that
    // no pattern is listed twice.
    for (const RouteRecord& route : RouteTable()) records.emplace(route.pattern, route.permission);
    // The fallback for paths below "/api/" that no row matches, or not with that method: "DELETE
    // /api/v1/health" ends up here. It asks for nothing, so the answer that there is no such
    // endpoint needs no permission.
    records.emplace("/api/", Public());
    // Present even when no console is configured and the router has no "/" route. The console's
    // own paths, such as "/some/client/path", fall under it and ask for nothing.
    records.emplace("/", Public());
    // Both catch-all patterns lack a method, while every row has one, so these two entries cannot
    // collide with a built-in route.
    return records;
  }();
  return table;
}

}  // namespace tormel::api
