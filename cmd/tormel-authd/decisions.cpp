/*
 * Answers requests to sign in, reset a password, change an account or stop the machine, by
 * checking the policy and the account first and running a host tool only when nothing speaks
 * against it. Lookups and tools are reached through host_, and the methods are const and keep no
 * state between calls. An objection travels as optional text for the person, while a failed lookup
 * travels as an error. Refusals, whether decided here or by a tool, are quoted to the person;
 * other failures are logged as errors and answered with a general sentence.
 */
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
constexpr std::string_view kPrivilegedGroups[] = {"sudo", "wheel", "admin", "root"};
// Counted in decoded characters, not bytes, by CountCharacters.
constexpr size_t kMinPasswordCharacters = 12;
constexpr uid_t kLowestManagedUID = 1000;

constexpr char kNotAuthorised[] = "not authorised";
constexpr char kNoReset[] = "this account's password cannot be reset from TORMEL";
constexpr char kCanBecomeRoot[] =
    "this account can become root on this host, so it is not managed from TORMEL";

Response Accept() { return {.OK = true}; }
Response Refuse(std::string reason) { return {.Reason = std::move(reason)}; }

// An error that carries no reason fit for the person yields the fallback, so the caller's log
// entry is where the detail is found.
Response RefuseFor(const Error& error, const char* fallback) {
  const std::string reason = ReasonOf(error);
  return Refuse(reason.empty() ? fallback : reason);
}

// The order of kPrivilegedGroups decides which group is named: an account in both admin and wheel
// is reported as a member of wheel. Callers rule out a failed group lookup beforehand, since no
// match here must mean that the groups were really read.
std::optional<std::string_view> FirstPrivilegedGroup(const Groups& groups) {
  for (std::string_view group : kPrivilegedGroups) {
    if (IsMember(groups, group)) return group;
  }
  return std::nullopt;
}

// Eleven two-byte letters such as é fill 22 bytes but count as 11. The loop relies on DecodeRune
// reporting a length of at least one for non-empty text.
size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (; !text.empty(); text.remove_prefix(DecodeRune(text).length)) ++count;
  return count;
}

}  // namespace

Response Decisions::Decide(const std::string& user, const std::string& password,
                           const std::string& rhost) const {
  // The password is checked before the groups, so the answer "not authorised" goes only to someone
  // who has already passed PAM.
  if (const Status checked = host_.pam(policy_.service, user, password, rhost); !checked.ok()) {
    if (checked.Is(ErrPAMRefused)) {
      log_.Debug("PAM refused", "user", user, "detail", checked.error());
    } else {
      // A failure other than a refusal points to the host rather than to the person's input, hence
      // the higher level.
      log_.Error("PAM failed", "user", user, "error", checked.error());
    }
    return RefuseFor(checked.error(), "invalid credentials");
  }
  // Root is accepted without a group lookup, so it can still sign in when the groups cannot be
  // read.
  if (user == kRootAccount || IsMember(host_.GroupsOf(user), policy_.AdminGroup)) return Accept();
  return Refuse(kNotAuthorised);
}

Response Decisions::DecideSetPassword(const std::string& user, const std::string& password) const {
  if (Objection objection = ObjectionToReset(user, password)) {
    return RefuseQuietly(auth::kOpSetPassword, user, *objection);
  }
  const Status set = host_.passwords.Set(user, password);
  if (set.ok()) return Accept();
  if (!set.Is(ErrPasswordRefused)) {
    log_.Error("setting a password failed", "user", user, "error", set.error());
  }
  return RefuseFor(set.error(), "the password could not be set");
}

Decisions::Objection Decisions::ObjectionToReset(const std::string& user,
                                                 const std::string& password) const {
  const Result<uid_t> uid = UIDOf(user);
  // The uid is compared as well as the name, because a second account with uid 0 is root too. A
  // failed lookup is held back until after the membership check, so an unknown account is told
  // "not authorised" like any other outsider.
  if (user == kRootAccount || (uid.ok() && *uid == 0)) return kNoReset;
  const Groups groups = host_.GroupsOf(user);
  if (!IsMember(groups, policy_.AdminGroup)) return kNotAuthorised;
  if (!uid.ok()) return kNoReset;  // It may be root under another name.
  // AllowPrivilegedReset lifts this check alone; accounts with uid 0 were turned away above
  // whatever the policy says.
  if (auto group = FirstPrivilegedGroup(groups); group && !policy_.AllowPrivilegedReset) {
    return fmt::format("{} (member of {})", kNoReset, *group);
  }
  if (CountCharacters(password) < kMinPasswordCharacters) {
    return fmt::format("the password must be at least {} characters", kMinPasswordCharacters);
  }
  return std::nullopt;
}

Response Decisions::DecideAccount(const std::string& op, const std::string& user,
                                  bool shell) const {
  const Status changed = ChangeAccount(op, user, shell);
  if (changed.ok()) return Accept();
  // ErrHostRefused covers both an objection from ChangeAccount and a tool that said no, so both
  // reach the person in their own words.
  if (changed.Is(ErrHostRefused)) return RefuseQuietly(op, user, ReasonOf(changed.error()));
  log_.Error(op + " failed", "user", user, "error", changed.error());
  return Refuse("the host could not complete it");
}

Status Decisions::ChangeAccount(const std::string& op, const std::string& user, bool shell) const {
  const bool creating = op == auth::kOpCreateUser;
  // Two layers come back: TRY passes on an error when the account could not be examined, and what
  // remains is an objection or nothing. An objection found here takes precedence over the one
  // about shells.
  Objection objection = TRY(DecideAccountChange(user, /*must_exist=*/!creating));
  if (!objection && creating && shell && !policy_.AllowShell) {
    objection = "this TORMEL does not create accounts with shell access";
  }
  if (objection) return WithReason(ErrHostRefused, *objection);

  const UserAdmin& users = host_.users;
  if (creating) return users.Create(user, shell, host_.LookupAccount);
  if (op == auth::kOpDeleteUser) return users.Run(users.UserDel, {user});
  // Locking the password alone would leave other ways in, such as SSH keys, open.
  if (op == auth::kOpLockUser) {
    // Day 1 after the epoch is long past, so the account counts as expired.
    return users.Run(users.UserMod, {"--lock", "--expiredate", "1", user});
  }
  // The empty date removes the expiry that locking set. This is the last case and has no test of
  // its own, so `op` must be one of the four account operations.
  return users.Run(users.UserMod, {"--unlock", "--expiredate", "", user});
}

Result<Decisions::Objection> Decisions::DecideAccountChange(const std::string& user,
                                                            bool must_exist) const {
  if (user == kRootAccount) return "root's account is not managed from TORMEL";
  const Groups groups = host_.GroupsOf(user);
  // Only a definite "unknown user" shows that a name is free or missing. Any other lookup failure
  // is returned as an error below, so creation never goes ahead on a guess.
  if (groups.Is(rootsock::ErrUnknownUser)) {
    if (must_exist) return "there is no account called " + user;
    // useradd gives the account a group of its own name, and sudoers files name these groups
    // whether or not they exist.
    return std::ranges::count(kPrivilegedGroups, user) ? Objection(kCanBecomeRoot) : std::nullopt;
  }
  if (!groups.ok()) return groups.error().Wrap("listing the account's groups");
  if (!must_exist) return "there is already an account called " + user;
  if (FirstPrivilegedGroup(groups)) return kCanBecomeRoot;
  // Uid 999 is refused and 1000 is accepted. This also catches a uid 0 account that is in none of
  // the privileged groups.
  if (TRY(UIDOf(user).Wrap("reading the account's uid")) < kLowestManagedUID) {
    return "this is one of the host's own system accounts";
  }
  return std::nullopt;
}

Response Decisions::DecidePower(const std::string& op) const {
  if (!policy_.AllowPower) {
    log_.Warn(op + " refused", "detail", "not started with -allow-power");
    return Refuse("this TORMEL does not stop or restart the machine it runs on");
  }
  const std::string action = op == auth::kOpReboot ? "reboot" : "poweroff";
  // Logged before the tool runs, since the machine may be going down by the time it returns.
  log_.Warn("host " + action + " requested", "op", op);
  const Status asked = host_.power.Run(action);
  if (asked.ok()) return Accept();
  if (asked.Is(ErrHostRefused)) {
    log_.Warn(op + " refused by the host", "detail", ReasonOf(asked.error()));
  } else {
    log_.Error(op + " failed", "error", asked.error());
  }
  return RefuseFor(asked.error(), "the host could not be asked to stop");
}

Result<uid_t> Decisions::UIDOf(const std::string& user) const {
  return TRY(host_.LookupAccount(user)).uid;
}

// For refusals that are ordinary outcomes: the detail is logged at debug level only, and the same
// reason goes to the person.
Response Decisions::RefuseQuietly(std::string_view op, const std::string& user,
                                  std::string reason) const {
  log_.Debug(fmt::format("{} refused", op), "user", user, "detail", reason);
  return Refuse(std::move(reason));
}

}  // namespace tormel::authd
