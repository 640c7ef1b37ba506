#include "cmd/tormel-authd/decisions.h"

#include <algorithm>

#include "cmd/tormel-authd/refusal.h"
#include "pkg/base/text.h"

namespace tormel::authd {
namespace {

using auth::Response;
using rootsock::IsMember;
using rootsock::kRootAccount;
using Groups = Result<std::vector<std::string>>;

// Membership of any of these marks an account that can become root.
constexpr std::string_view privilegedGroups[] = {"sudo", "wheel", "admin", "root"};
constexpr size_t kMinPasswordCharacters = 12;
constexpr uid_t kLowestManagedUID = 1000;

constexpr char kNotAuthorised[] = "not authorised";
constexpr char kNoReset[] = "this account's password cannot be reset from TORMEL";
constexpr char kCanBecomeRoot[] =
    "this account can become root on this host, so it is not managed from TORMEL";

Response Accept() { return {.OK = true}; }
Response Refuse(std::string reason) { return {.Reason = std::move(reason)}; }

Response RefuseFor(const Error& error, const char* fallback) {
  const std::string reason = ReasonOf(error);
  return Refuse(reason.empty() ? fallback : reason);
}

std::optional<std::string_view> FirstPrivilegedGroup(const Groups& groups) {
  for (std::string_view group : privilegedGroups) {
    if (IsMember(groups, group)) return group;
  }
  return std::nullopt;
}

size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (; !text.empty(); text.remove_prefix(DecodeRune(text).length)) ++count;
  return count;
}

}  // namespace

Response Decisions::decide(const std::string& user, const std::string& password,
                           const std::string& rhost) const {
  if (const Status checked = host_.pam(policy_.service, user, password, rhost); !checked.ok()) {
    if (checked.Is(errPAMRefused)) {
      log_.Debug("PAM refused", "user", user, "detail", checked.error());
    } else {
      log_.Error("PAM failed", "user", user, "error", checked.error());
    }
    return RefuseFor(checked.error(), "invalid credentials");
  }
  if (user == kRootAccount || IsMember(host_.groupsOf(user), policy_.adminGroup)) return Accept();
  return Refuse(kNotAuthorised);
}

Response Decisions::decideSetPassword(const std::string& user, const std::string& password) const {
  if (Objection objection = ObjectionToReset(user, password)) {
    return RefuseQuietly(auth::kOpSetPassword, user, *objection);
  }
  const Status set = host_.passwords.set(user, password);
  if (set.ok()) return Accept();
  if (!set.Is(errPasswordRefused)) {
    log_.Error("setting a password failed", "user", user, "error", set.error());
  }
  return RefuseFor(set.error(), "the password could not be set");
}

Decisions::Objection Decisions::ObjectionToReset(const std::string& user,
                                                 const std::string& password) const {
  const Result<uid_t> uid = uidOf(user);
  if (user == kRootAccount || (uid.ok() && *uid == 0)) return kNoReset;
  const Groups groups = host_.groupsOf(user);
  if (!IsMember(groups, policy_.adminGroup)) return kNotAuthorised;
  if (!uid.ok()) return kNoReset;  // It may be root under another name.
  if (auto group = FirstPrivilegedGroup(groups); group && !policy_.allowPrivilegedReset) {
    return fmt::format("{} (member of {})", kNoReset, *group);
  }
  if (CountCharacters(password) < kMinPasswordCharacters) {
    return fmt::format("the password must be at least {} characters", kMinPasswordCharacters);
  }
  return std::nullopt;
}

Response Decisions::decideAccount(const std::string& op, const std::string& user,
                                  bool shell) const {
  const Status changed = ChangeAccount(op, user, shell);
  if (changed.ok()) return Accept();
  if (changed.Is(errHostRefused)) return RefuseQuietly(op, user, ReasonOf(changed.error()));
  log_.Error(op + " failed", "user", user, "error", changed.error());
  return Refuse("the host could not complete it");
}

Status Decisions::ChangeAccount(const std::string& op, const std::string& user, bool shell) const {
  const bool creating = op == auth::kOpCreateUser;
  Objection objection = TRY(decideAccountChange(user, /*must_exist=*/!creating));
  if (!objection && creating && shell && !policy_.allowShell) {
    objection = "this TORMEL does not create accounts with shell access";
  }
  if (objection) return WithReason(errHostRefused, *objection);

  const userAdmin& users = host_.users;
  if (creating) return users.create(user, shell, host_.lookupAccount);
  if (op == auth::kOpDeleteUser) return users.run(users.UserDel, {user});
  // Locking the password alone would leave other ways in, such as SSH keys, open.
  if (op == auth::kOpLockUser) {
    return users.run(users.UserMod, {"--lock", "--expiredate", "1", user});
  }
  return users.run(users.UserMod, {"--unlock", "--expiredate", "", user});
}

Result<Decisions::Objection> Decisions::decideAccountChange(const std::string& user,
                                                            bool must_exist) const {
  if (user == kRootAccount) return "root's account is not managed from TORMEL";
  const Groups groups = host_.groupsOf(user);
  if (groups.Is(rootsock::ErrUnknownUser)) {
    if (must_exist) return "there is no account called " + user;
    // useradd gives the account a group of its own name, and sudoers files name these groups
    // whether or not they exist.
    return std::ranges::count(privilegedGroups, user) ? Objection(kCanBecomeRoot) : std::nullopt;
  }
  if (!groups.ok()) return groups.error().Wrap("listing the account's groups");
  if (!must_exist) return "there is already an account called " + user;
  if (FirstPrivilegedGroup(groups)) return kCanBecomeRoot;
  if (TRY(uidOf(user).Wrap("reading the account's uid")) < kLowestManagedUID) {
    return "this is one of the host's own system accounts";
  }
  return std::nullopt;
}

Response Decisions::decidePower(const std::string& op) const {
  if (!policy_.allowPower) {
    log_.Warn(op + " refused", "detail", "not started with -allow-power");
    return Refuse("this TORMEL does not stop or restart the machine it runs on");
  }
  const std::string action = op == auth::kOpReboot ? "reboot" : "poweroff";
  log_.Warn("host " + action + " requested", "op", op);
  const Status asked = host_.power.run(action);
  if (asked.ok()) return Accept();
  if (asked.Is(errHostRefused)) {
    log_.Warn(op + " refused by the host", "detail", ReasonOf(asked.error()));
  } else {
    log_.Error(op + " failed", "error", asked.error());
  }
  return RefuseFor(asked.error(), "the host could not be asked to stop");
}

Result<uid_t> Decisions::uidOf(const std::string& user) const {
  return TRY(host_.lookupAccount(user)).uid;
}

Response Decisions::RefuseQuietly(std::string_view op, const std::string& user,
                                  std::string reason) const {
  log_.Debug(fmt::format("{} refused", op), "user", user, "detail", reason);
  return Refuse(std::move(reason));
}

}  // namespace tormel::authd
