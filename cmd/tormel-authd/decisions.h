#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cmd/tormel-authd/host_tools.h"
#include "cmd/tormel-authd/pam_bridge.h"
#include "internal/auth/protocol.h"
#include "pkg/base/log.h"

namespace tormel::authd {

// What the host's administrator lets the console do.
struct Policy {
  std::string service = "tormel";  // For PAM.
  std::string AdminGroup{rootsock::kDefaultAdminGroup};
  bool AllowPrivilegedReset = false;
  bool AllowShell = false;
  bool AllowPower = false;
};

// The machine that decisions are about, and the means to change it.
struct Host {
  std::function<decltype(PAMAuthenticate)> pam = PAMAuthenticate;
  AccountLookup LookupAccount = [](const std::string& name) {
    return rootsock::LookupAccount(name);
  };
  std::function<decltype(rootsock::SystemGroupsOf)> GroupsOf = rootsock::SystemGroupsOf;
  PasswordTool passwords;
  UserAdmin users;
  HostPower power;
};

// Decides on each operation and carries it out. Root, and every account that can become root, is
// kept out of account management and password recovery; whatever cannot be found out about an
// account counts against the request. Safe to use from several threads.
class Decisions {
 public:
  Decisions(Logger log, Policy policy, Host host)
      : log_(std::move(log)), policy_(std::move(policy)), host_(std::move(host)) {}

  const Policy& policy() const { return policy_; }

  // Whether the person may sign in.
  auth::Response Decide(const std::string& user, const std::string& password,
                        const std::string& rhost) const;

  // The daemon has already verified the recovery; the old password is not asked for.
  auth::Response DecideSetPassword(const std::string& user, const std::string& password) const;

  // REQUIRES: no other call for the same `user` is in progress.
  auth::Response DecideAccount(const std::string& op, const std::string& user, bool shell) const;

  auth::Response DecidePower(const std::string& op) const;

 private:
  // Why not, in words for the person; empty when nothing speaks against it.
  using Objection = std::optional<std::string>;

  Objection ObjectionToReset(const std::string& user, const std::string& password) const;
  Result<Objection> DecideAccountChange(const std::string& user, bool must_exist) const;
  Status ChangeAccount(const std::string& op, const std::string& user, bool shell) const;
  Result<uid_t> UIDOf(const std::string& user) const;
  auth::Response RefuseQuietly(std::string_view op, const std::string& user,
                               std::string reason) const;

  Logger log_;
  Policy policy_;
  Host host_;
};

}  // namespace tormel::authd
