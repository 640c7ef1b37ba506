#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

// The host's accounts, read from its account and group files. Nothing is cached.
namespace tormel::accounts {

struct Account {
  std::string Username;
  std::string UID;  // As written in the account file.
  // The primary group first when it is known, then each group that lists the user, once.
  std::vector<std::string> Groups;

  bool In(std::string_view group) const;
};

using Source = std::function<Result<std::vector<Account>>()>;

// The accounts of `passwd` (the format of /etc/passwd) with the groups of `group` (that of
// /etc/group). A line longer than 64 KiB is an error.
Result<std::vector<Account>> Parse(std::string_view passwd, std::string_view group);

// Parse of "/etc/passwd" and "/etc/group", read again on every call.
Result<std::vector<Account>> System();

}  // namespace tormel::accounts
