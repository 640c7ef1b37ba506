#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/store/audit_event.h"
#include "internal/store/errors.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"
#include "pkg/domain/states.h"
#include "pkg/rbac/rbac.h"

namespace tormel::store {

class Database;

// The switch process of an internal network. The PID means something only with its start time.
struct InternalNetworkRuntime {
  int64_t PID = 0;
  uint64_t StartTicks = 0;
};

// A row of the profile tables that earlier versions kept.
struct RetiredProfile {
  std::string Kind;  // "execution-space" or "system-load".
  std::string ID;
  std::string NodeID;
  std::string Name;
  std::string Spec;  // The stored JSON text, unchanged.
};

struct Session {
  std::string User;
  std::string Source;
  Time CreatedAt;
  Time LastUsedAt;
  Time ExpiresAt;
};

struct PasswordReset {
  std::string User;
  Time CreatedAt;
  Time ExpiresAt;
  bool Used = false;
  std::string RequestedFrom;
};

// All persistent state of the daemon, in one SQLite database.
//
// Safe to use from any thread: operations take turns on one connection and each is atomic. An
// operation whose context ends before its turn does nothing and fails with the context's error.
// Unless its comment says otherwise, an operation on a row that is absent fails with ErrNotFound.
class Store {
 public:
  ~Store();

  // Every later operation fails. Destroying the store closes it too, without reporting errors.
  Status Close();
  // The version of the database's schema.
  Result<int> Version(const Context& ctx);

  // Nodes (node_store.cpp).

  // Writes the Node, except its facts, and replaces its pools and networks. A pool sent with a user
  // and no password, and a network sent without a UUID, keep the stored one. An empty `node.UUID`
  // is filled in; the kind and UUID of a stored Node never change.
  Status PutNode(const Context& ctx, domain::Node& node);
  Result<domain::Node> GetNode(const Context& ctx, std::string_view id);
  // Ordered by name.
  Result<std::vector<domain::Node>> ListNodes(const Context& ctx);
  // ErrConflict while the Node holds Execution Spaces.
  Status DeleteNode(const Context& ctx, std::string_view id);
  Status PutNodeFacts(const Context& ctx, std::string_view id, const domain::NodeFacts& facts);
  // These two do nothing for an absent Node.
  Status SetNodeHostname(const Context& ctx, std::string_view id, std::string_view host);
  Status SetNodeManagement(const Context& ctx, std::string_view id, std::string_view address,
                           uint16_t port);

  // Execution Space definitions (execution_space_store.cpp).

  // Never changes the lock, nor the Node of a stored definition. ErrConflict when the name or the
  // numeric ID is taken on that Node.
  Status PutExecutionSpace(const Context& ctx, const domain::ExecutionSpace& definition);
  Result<domain::ExecutionSpace> GetExecutionSpace(const Context& ctx, std::string_view id);
  // Ordered by Node, then by numeric ID.
  Result<std::vector<domain::ExecutionSpace>> ListExecutionSpaces(const Context& ctx,
                                                                  std::string_view node_id);
  Result<std::vector<domain::ExecutionSpace>> ListAllExecutionSpaces(const Context& ctx);
  // Takes the runtime row and the activation claim with it.
  Status DeleteExecutionSpace(const Context& ctx, std::string_view id);
  Status SetDesiredState(const Context& ctx, std::string_view id,
                         const domain::DesiredState& state);
  // Another holder's lock is neither replaced nor, without `force`, lifted: domain::ErrLocked.
  Status SetLock(const Context& ctx, std::string_view id, const domain::Lock& lock);
  Status ClearLock(const Context& ctx, std::string_view id, std::string_view holder, bool force);

  // Runtime rows and activation claims (runtime_store.cpp).

  // Ignores `runtime.StateChangedAt`: the store notes itself when the observed state changes.
  Status PutRuntime(const Context& ctx, const domain::Runtime& runtime);
  Result<domain::Runtime> GetRuntime(const Context& ctx, std::string_view id);
  // ErrAlreadyActive when the Execution Space is claimed or the token is in use.
  Status ClaimActivation(const Context& ctx, std::string_view id, std::string_view token);
  // An absent claim is no error.
  Status ReleaseActivation(const Context& ctx, std::string_view id);
  // From definition id to instance token.
  Result<std::map<std::string, std::string>> ListActivations(const Context& ctx);

  // Compare-and-set forms, for callers that may race with a stop or an activation; each answers
  // whether it acted. The first writes only while the row still has the PID, start ticks and
  // instance token of `seen` (no row counts as all three empty).
  Result<bool> PutRuntimeIf(const Context& ctx, const domain::Runtime& seen,
                            const domain::Runtime& next);
  // Releases the claim only while it holds `token`.
  Result<bool> ReleaseActivationIf(const Context& ctx, std::string_view id, std::string_view token);

  // The definition that the engine was started with. Does nothing without a runtime row.
  Status SetAppliedDefinition(const Context& ctx, const domain::ExecutionSpace& definition);
  // Empty when none was recorded or it cannot be read.
  Result<std::optional<domain::ExecutionSpace>> GetAppliedDefinition(const Context& ctx,
                                                                     std::string_view id);

  Status PutInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                   std::string_view network, int64_t pid, uint64_t start_ticks);
  Result<InternalNetworkRuntime> GetInternalNetworkRuntime(const Context& ctx,
                                                           std::string_view node_id,
                                                           std::string_view network);
  // An absent row is no error.
  Status ClearInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                     std::string_view network);

  // Retired profiles (retired_profile_store.cpp). Both work when the tables are gone.

  Result<std::vector<RetiredProfile>> RetiredProfiles(const Context& ctx);
  Status DropProfileTables(const Context& ctx);

  // The audit log (audit_store.cpp).

  // A zero `event.OccurredAt` stands for now.
  Status AppendAudit(const Context& ctx, const AuditEvent& event);
  // AppendAudit for an operation that must not fail on its account: a failure goes to standard
  // error.
  void RecordAudit(const Context& ctx, const AuditEvent& event);
  // Newest first; of every subject when `subject_id` is empty. A limit outside 1..1000 means 200.
  Result<std::vector<AuditEvent>> ListAudit(const Context& ctx, std::string_view subject_id,
                                            int64_t limit);

  // Settings and user profiles (settings_store.cpp).

  // Leaves the time of the last change as it is; PutSetting records it.
  Status SetSetting(const Context& ctx, std::string_view key, std::string_view value);
  Status PutSetting(const Context& ctx, std::string_view key, std::string_view value, Time now);
  // Empty for a key that was never written.
  Result<std::optional<std::string>> GetSetting(const Context& ctx, std::string_view key);
  // From account name to address.
  Result<std::map<std::string, std::string>> UserEmails(const Context& ctx);
  // An empty address removes the account's profile.
  Status SetUserEmail(const Context& ctx, std::string_view user, std::string_view email, Time now);

  // Credentials (credential_store.cpp). A token is given out once and cannot be recovered from the
  // database. Touching or deleting what is absent is no error; the counts are of rows deleted.

  // The earlier token stops verifying at once.
  Result<std::string> NewAPIToken(const Context& ctx);
  Result<bool> HasAPIToken(const Context& ctx);
  // A wrong token is false, not an error.
  Result<bool> VerifyAPIToken(const Context& ctx, std::string_view token);

  Result<std::string> NewSession(const Context& ctx, std::string_view user, std::string_view source,
                                 Time now, Time expires_at);
  // Finds expired sessions too; judging them is the caller's business.
  Result<Session> LookupSession(const Context& ctx, std::string_view token);
  Status TouchSession(const Context& ctx, std::string_view token, Time now);
  Status DeleteSession(const Context& ctx, std::string_view token);
  Result<int64_t> DeleteUserSessions(const Context& ctx, std::string_view user);
  // Deletes the sessions created, or last used, at or before the respective limit.
  Result<int64_t> PurgeSessions(const Context& ctx, Time created_limit, Time idle_limit);

  // Withdraws the account's earlier unused links.
  Result<std::string> NewPasswordReset(const Context& ctx, std::string_view user,
                                       std::string_view requested_from, Time now, Time expires_at);
  // Finds used and expired links too.
  Result<PasswordReset> LookupPasswordReset(const Context& ctx, std::string_view token);
  // Succeeds once per link; ErrNotFound when it is unknown, used or expired.
  Status UsePasswordReset(const Context& ctx, std::string_view token, Time now);
  Status DeletePasswordReset(const Context& ctx, std::string_view token);
  // Deletes the links that expire at or before `limit`.
  Result<int64_t> PurgePasswordResets(const Context& ctx, Time limit);

  // Role assignments (role_store.cpp); `by` names who makes the change. Granting what is held and
  // revoking what is not are no errors. Lists are ordered by user, role and scope.

  Status Grant(const Context& ctx, std::string_view by, const rbac::Assignment& assignment);
  Status RevokeUser(const Context& ctx, std::string_view user);
  Result<std::vector<rbac::Assignment>> AssignmentsOf(const Context& ctx, std::string_view user);
  Result<std::vector<rbac::Assignment>> Assignments(const Context& ctx);
  // Replaces the assignments of all users.
  Status ReplaceAssignments(const Context& ctx, const std::vector<rbac::Assignment>& assignments,
                            std::string_view by);
  // Leaves `user` with exactly these roles and scopes, with no moment between the old and the new.
  // The User fields of `assignments` are ignored.
  Status ReplaceUserAssignments(const Context& ctx, std::string_view user,
                                const std::vector<rbac::Assignment>& assignments,
                                std::string_view by);

 private:
  friend Result<std::unique_ptr<Store>> Open(const Context& ctx, const std::string& path);

  explicit Store(std::unique_ptr<Database> database);

  std::unique_ptr<Database> database_;
};

// Opens or creates the database, readable by its owner only, and brings its schema up to date. One
// that a newer version has written is refused. ":memory:" and "file:" names go to SQLite as they
// are.
Result<std::unique_ptr<Store>> Open(const Context& ctx, const std::string& path);

}  // namespace tormel::store
