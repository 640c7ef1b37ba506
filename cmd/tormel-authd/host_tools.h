#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/rootsock/account.h"

// The host's own programs for passwords, accounts and power. A tool that says no gives one of the
// errors of refusal.h, with its words as the reason; any other error means it could not be asked.
namespace tormel::authd {

using AccountLookup = std::function<Result<rootsock::Account>(const std::string& name)>;

struct PasswordTool {
  std::string Path = "/usr/sbin/chpasswd";
  Duration TimeLimit = 30s;

  // The password travels on standard input only. Refuses with ErrPasswordRefused.
  Status Set(const std::string& user, const std::string& password) const;
};

// What the person is told, given everything that a failed chpasswd printed.
std::string RefusalReason(std::string_view output);

struct UserAdmin {
  std::string UserAdd = "/usr/sbin/useradd";
  std::string UserMod = "/usr/sbin/usermod";
  std::string UserDel = "/usr/sbin/userdel";
  std::string Shell = "/bin/bash";
  std::string Nologin = "/usr/sbin/nologin";
  Duration TimeLimit = 60s;

  // If useradd fails after it has made the account, the account is removed again.
  // REQUIRES: the account is known not to exist, and no other request is creating it.
  Status Create(const std::string& user, bool shell, const AccountLookup& lookup) const;

  Status Run(const std::string& tool, std::vector<std::string> arguments) const;
};

struct HostPower {
  std::string Systemctl = "/bin/systemctl";
  Duration TimeLimit = 20s;

  Status Run(const std::string& action) const;
};

}  // namespace tormel::authd
