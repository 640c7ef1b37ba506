/*
 * Serves the user endpoints: listing accounts with their recovery state and roles, recording an
 * email address, and creating, locking, unlocking and deleting accounts. Listing and email updates
 * first load a RecoveryContext, whose AdminGroup decides who may sign in and, with the mail and
 * security settings, who may recover a password. Account changes go through ManageUser, which asks
 * the authentication helper and writes the whole response; locking and deleting end the user's
 * sessions only after it returned true.
 */
#include <set>

#include "internal/api/accounts.h"
#include "internal/api/server.h"
#include "internal/store/credential_store.h"
#include "internal/store/role_store.h"
#include "internal/store/settings_store.h"
#include "pkg/base/json.h"
#include "pkg/domain/problems.h"
#include "pkg/extension/registry.h"

namespace tormel::api {
namespace {

// Shared by Privileged and the policy that ListUsers sends, so a client sees the same groups that
// are tested. The static list keeps the returned reference valid.
const std::vector<std::string>& PrivilegedGroups() {
  static const std::vector<std::string> groups = {"sudo", "wheel", "admin", "root"};
  return groups;
}

struct UserView {
  std::string Username;
  std::string Email;
  bool Privileged = false;
  bool ResetEligible = false;
  std::string Reason;
  std::vector<rbac::Assignment> Assignments;
  bool CanSignIn = false;

  void Describe(json::Form& form) {
    form.Field("username", Username);
    form.Field("email", Email);
    form.Field("privileged", Privileged);
    form.Field("reset_eligible", ResetEligible);
    form.OmitEmpty("reason", Reason);
    form.OmitEmpty("assignments", Assignments);
    form.Field("can_sign_in", CanSignIn);
  }
};

// ListUsers fills this by position, so the order of the fields matters: swapping the two
// neighbouring bools would still compile and report one setting as the other. When Available is
// false, the helper's policy was not read.
struct PolicyView {
  bool Available = false;
  std::string AdminGroup;
  bool AllowPrivilegedReset = false;
  bool AllowShell = false;
  std::vector<std::string> PrivilegedGroups;

  void Describe(json::Form& form) {
    form.Field("available", Available);
    form.Field("admin_group", AdminGroup);
    form.Field("allow_privileged_reset", AllowPrivilegedReset);
    form.Field("allow_shell", AllowShell);
    form.Field("privileged_groups", PrivilegedGroups);
  }
};

struct UserList {
  std::vector<UserView> Users;
  PolicyView Policy;

  void Describe(json::Form& form) {
    form.Field("users", Users);
    form.Field("policy", Policy);
  }
};

struct EmailBody {
  std::string Email;
  void Describe(json::Form& form) { form.Field("email", Email); }
};

struct CreateBody {
  std::string Name;
  bool Shell = false;
  void Describe(json::Form& form) {
    form.Field("name", Name);
    form.Field("shell", Shell);
  }
};

UserView ViewOf(const accounts::Account& account, std::string email,
                const RecoveryContext& context) {
  UserView view;
  view.Username = account.Username;
  // The email is judged before it is moved into the view; in the other order Eligibility would get
  // a moved-from string and could report that no address is recorded.
  const auto [eligible, reason] = Eligibility(account, email, context);
  view.Email = std::move(email);
  view.Privileged = Privileged(account);
  view.ResetEligible = eligible;
  view.Reason = reason;
  return view;
}

void AccountsError(http::ResponseWriter& response, const Error& error) {
  WriteError(response, 500, "internal", "reading the host's accounts: " + error.message());
}

// Joins two sources: accounts that may sign in, then other users who hold role assignments. If
// alice and bob may sign in and bob and carol have assignments, the rows are alice without any,
// bob with his, and carol with can_sign_in false. A failed read answers with an error before any
// list is written.
void ListUsers(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  Result<RecoveryContext> context = LoadRecoveryContext(server, ctx);
  if (!context.ok()) return WriteDomainError(response, context.error());
  Result<std::vector<accounts::Account>> sign_in = SignInAccounts(server, context->policy.AdminGroup);
  if (!sign_in.ok()) return AccountsError(response, sign_in.error());
  if (!server.database()) return WriteDomainError(response, Error("no state database"));
  Result<std::map<std::string, std::string>> emails =
      store::SettingsStore(*server.database()).UserEmails(ctx);
  if (!emails.ok()) return WriteDomainError(response, emails.error());
  Result<std::vector<rbac::Assignment>> all = store::RoleStore(*server.database()).Assignments(ctx);
  if (!all.ok()) return WriteDomainError(response, all.error());
  std::map<std::string, std::vector<rbac::Assignment>> by_user;
  for (rbac::Assignment& assignment : *all) by_user[assignment.User].push_back(std::move(assignment));

  const auto email_of = [&](const std::string& user) {
    auto found = emails->find(user);
    return found == emails->end() ? std::string() : found->second;
  };
  UserList list;
  std::set<std::string> listed;
  for (const accounts::Account& account : *sign_in) {
    UserView view = ViewOf(account, email_of(account.Username), *context);
    if (auto found = by_user.find(account.Username); found != by_user.end()) {
      view.Assignments = found->second;
    }
    view.CanSignIn = true;
    listed.insert(account.Username);
    list.Users.push_back(std::move(view));
  }
  // Users listed above are skipped, or bob would appear twice. The assignments can be moved out
  // because nothing reads by_user afterwards. No account is at hand here, so the recovery fields
  // keep their defaults: not eligible, no reason.
  for (auto& [user, assignments] : by_user) {
    if (listed.contains(user)) continue;
    UserView view;
    view.Username = user;
    view.Email = email_of(user);
    view.Assignments = std::move(assignments);
    list.Users.push_back(std::move(view));
  }
  list.Policy = {context->policy_read, context->policy.AdminGroup,
                 context->policy.AllowPrivilegedReset, context->policy.AllowShell,
                 PrivilegedGroups()};
  WriteJSON(response, 200, list);
}

void UpdateUser(Server& server, http::ResponseWriter& response, http::Request& request) {
  const Context& ctx = request.context();
  const std::string name = request.PathValue("name");
  EmailBody body;
  if (!Decode(response, request, body)) return;
  Result<std::string> email = ValidEmail(body.Email);
  if (!email.ok()) {
    domain::ValidationError invalid;
    invalid.Add("email", "{}", email.error().message());
    return WriteDomainError(response, invalid.OrNil().error());
  }
  Result<RecoveryContext> context = LoadRecoveryContext(server, ctx);
  if (!context.ok()) return WriteDomainError(response, context.error());
  Result<std::vector<accounts::Account>> sign_in = SignInAccounts(server, context->policy.AdminGroup);
  if (!sign_in.ok()) return AccountsError(response, sign_in.error());
  // An address can be set only for an account that may sign in; another name gets 404 before
  // anything is stored.
  const auto found = std::find_if(sign_in->begin(), sign_in->end(),
                                  [&](const accounts::Account& each) { return each.Username == name; });
  if (found == sign_in->end()) {
    return WriteError(response, 404, "not_found",
                      "no account that may sign in is called " + AuditName(name));
  }
  if (!server.database()) return WriteDomainError(response, Error("no state database"));
  if (const Status stored =
          store::SettingsStore(*server.database()).SetUserEmail(ctx, name, *email, server.Now());
      !stored.ok()) {
    return WriteDomainError(response, stored.error());
  }
  // Written only once the address is stored; an empty address is recorded as "email removed".
  server.auditor().AuditKind(ctx, ActorOf(request), "update-user", "user", AuditName(name),
                             store::kOutcomeSuccess,
                             "email " + (email->empty() ? std::string("removed") : *email));
  WriteJSON(response, 200, ViewOf(*found, *email, *context));
}

// Ends stored sessions first, then open streams. A failed delete is only logged, since the
// callers' 204 has already been written, and the streams are ended even then or without a
// database.
void EndSessionsOf(Server& server, const http::Request& request, const std::string& user) {
  if (server.database()) {
    if (Result<int64_t> ended =
            store::CredentialStore(*server.database()).DeleteUserSessions(request.context(), user);
        !ended.ok()) {
      server.log().Error("ending the sessions of an account", "user", AuditName(user), "error",
                         ended.error());
    }
  }
  server.EndStreamsOfUser(user);
}

// Asks the sign-in service to act on a host account and answers; true when it did.
bool ManageUser(Server& server, http::ResponseWriter& response, const http::Request& request,
                std::string_view op, const std::string& name, bool shell) {
  // The cast gives null for a missing authenticator as well as for one that does not implement
  // UserManager; both are answered with 501.
  const auto* manager = dynamic_cast<const auth::UserManager*>(server.config().Authenticator.get());
  if (!manager) {
    WriteError(response, 501, "unsupported",
               "this TORMEL cannot manage accounts: its authentication helper does not offer it");
    return false;
  }
  if (name.empty()) {
    WriteError(response, 400, "invalid", "say which account");
    return false;
  }
  const Context& ctx = request.context();
  const std::string actor = ActorOf(request);
  const std::string subject = AuditName(name);
  // An exchange that fails is audited as a failure and answered with 502, while a refusal is a
  // valid answer: it is audited with the helper's reason and answered with 409.
  Result<auth::Verdict> verdict = manager->ManageUser(ctx, op, name, shell);
  if (!verdict.ok()) {
    server.auditor().AuditKind(ctx, actor, op, "session", subject, store::kOutcomeFailure,
                               verdict.error().message());
    WriteError(response, 502, "unavailable",
               "the authentication helper could not be reached: " + verdict.error().message());
    return false;
  }
  if (!verdict->accepted) {
    server.auditor().AuditKind(ctx, actor, op, "session", subject, store::kOutcomeRefused,
                               verdict->reason);
    WriteError(response, 409, "refused", verdict->reason);
    return false;
  }
  // The response is complete after this, so a caller that gets true must not write another; what
  // fails later can only be logged.
  server.auditor().AuditKind(ctx, actor, op, "session", subject, store::kOutcomeSuccess, "");
  response.WriteHeader(204);
  return true;
}

void CreateUser(Server& server, http::ResponseWriter& response, http::Request& request) {
  request.SetBodyLimit(kMaxJSONBody);
  Result<std::string> text = request.ReadWholeBody();
  if (!text.ok()) return WriteError(response, 400, "invalid", text.error().message());
  Result<json::Value> value = json::Parse(*text);
  if (!value.ok()) return WriteError(response, 400, "invalid", value.error().message());
  Result<CreateBody> body = json::FromValue<CreateBody>(*value, json::UnknownKeys::kIgnore);
  if (!body.ok()) return WriteError(response, 400, "invalid", body.error().message());
  ManageUser(server, response, request, "create-user", body->Name, body->Shell);
}

void LockUser(Server& server, http::ResponseWriter& response, http::Request& request) {
  const std::string name = request.PathValue("name");
  // Sessions end only when the helper accepted the lock; after a refusal or failure the user stays
  // signed in.
  if (ManageUser(server, response, request, "lock-user", name, false)) {
    EndSessionsOf(server, request, name);
  }
}

void UnlockUser(Server& server, http::ResponseWriter& response, http::Request& request) {
  ManageUser(server, response, request, "unlock-user", request.PathValue("name"), false);
}

// Cleans up only after the helper has deleted the account, so a refusal leaves sessions and
// permissions as they were. Roles are stored by user name: without the revocation, a later account
// of the same name would take them over.
void DeleteUser(Server& server, http::ResponseWriter& response, http::Request& request) {
  const std::string name = request.PathValue("name");
  if (!ManageUser(server, response, request, "delete-user", name, false)) return;
  EndSessionsOf(server, request, name);
  if (server.database()) {
    if (const Status revoked =
            store::RoleStore(*server.database()).RevokeUser(request.context(), name);
        !revoked.ok()) {
      server.log().Error("removing the permissions of a deleted account", "user", AuditName(name),
                         "error", revoked.error());
    }
  }
  extension::RoleAssignmentsChanged();
}

}  // namespace

// UID 0 counts under any name, and UIDs are compared as text: an account toor with UID "0" is
// privileged without being in any of the groups.
bool Privileged(const accounts::Account& account) {
  if (account.Username == "root" || account.UID == "0") return true;
  for (const std::string& group : PrivilegedGroups()) {
    if (account.In(group)) return true;
  }
  return false;
}

// Settings that cannot be read fail the call, but an unreadable policy is only logged and
// policy_read is not set. Users can thus still be listed while the helper is down, and Eligibility
// then refuses recovery.
Result<RecoveryContext> LoadRecoveryContext(const Server& server, const Context& ctx) {
  RecoveryContext context;
  auto [security, read] = SecuritySettingsOf(server, ctx);
  TRY(read);
  context.security = security;
  auto [mail, mail_read] = MailSettingsOf(server, ctx);
  TRY(mail_read);
  context.mail_configured = mail.ToConfig().Configured();
  if (const auto* reader =
          dynamic_cast<const auth::PolicyReader*>(server.config().Authenticator.get())) {
    Result<auth::Policy> policy = reader->Policy(ctx);
    if (!policy.ok()) {
      server.log().Debug("reading the authentication helper's policy", "error", policy.error());
    } else {
      context.policy = *policy;
      // The helper may leave the group empty; later membership tests need a real group name.
      if (context.policy.AdminGroup.empty()) context.policy.AdminGroup = kDefaultAdminGroup;
      context.policy_read = true;
    }
  }
  return context;
}

// Keeps root by name and the members of admin_group, in source order. Another account with UID 0
// gets in only through the group. A configured Accounts function replaces the system's list.
Result<std::vector<accounts::Account>> SignInAccounts(const Server& server,
                                                      std::string_view admin_group) {
  std::vector<accounts::Account> all =
      TRY(server.config().Accounts ? server.config().Accounts() : accounts::System());
  std::vector<accounts::Account> kept;
  for (accounts::Account& account : all) {
    if (account.Username == "root" || account.In(admin_group)) kept.push_back(std::move(account));
  }
  return kept;
}

// Returns the first reason against recovery, or true with an empty one. Account tests come before
// settings, so a non-member is told about the group even if mail is not configured either. If the
// admin group is ops, a member outside the privileged groups does not need AllowPrivilegedReset;
// if it is sudo, each member other than root is privileged and does.
std::pair<bool, std::string> Eligibility(const accounts::Account& account, std::string_view email,
                                         const RecoveryContext& context) {
  if (account.Username == "root" || account.UID == "0") {
    return {false, "root's password is never recovered by email"};
  }
  if (!account.In(context.policy.AdminGroup)) {
    return {false, "not a member of " + context.policy.AdminGroup};
  }
  const bool privileged = Privileged(account);
  if (privileged && !context.policy_read) {
    return {false,
            "member of a privileged group, and the authentication service cannot be asked "
            "whether the host allows it"};
  }
  if (privileged && !context.policy.AllowPrivilegedReset) {
    return {false, "member of a privileged group; the host does not allow recovering these accounts"};
  }
  if (email.empty()) return {false, "no email address is recorded"};
  if (!context.security.PasswordResetEnabled) return {false, "password recovery is turned off"};
  if (!context.mail_configured) return {false, "mail is not configured"};
  if (context.security.ConsoleURL.empty()) return {false, "the console URL is not set"};
  // Privileged accounts with an unread policy have returned above, so the last line is reached
  // only by ordinary members, who are refused as well until the policy can be read.
  if (context.policy_read) return {true, ""};
  return {false, "the authentication service is unavailable"};
}

// The handlers hold a reference to server, which must therefore outlive them.
void AddUserHandlers(Server& server, HandlerMap& handlers) {
  const auto bind = [&server](void (*handler)(Server&, http::ResponseWriter&, http::Request&)) {
    return [&server, handler](http::ResponseWriter& w, http::Request& r) { handler(server, w, r); };
  };
  handlers["listUsers"] = bind(ListUsers);
  handlers["updateUser"] = bind(UpdateUser);
  handlers["createUser"] = bind(CreateUser);
  handlers["deleteUser"] = bind(DeleteUser);
  handlers["lockUser"] = bind(LockUser);
  handlers["unlockUser"] = bind(UnlockUser);
}

}  // namespace tormel::api
