#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

// The host's user and group database. Everything here is safe to call from any thread.
namespace tormel::rootsock {

inline constexpr std::string_view kRootAccount = "root";
inline constexpr std::string_view kDefaultAdminGroup = "tormel-admins";

// The database answered that there is no such entry. Any other error says nothing either way.
inline constexpr ErrorClass ErrUnknownUser{"unknown user"};
inline constexpr ErrorClass ErrUnknownGroup{"unknown group"};

struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
  std::string comment;
  std::string home;
};

Result<Account> LookupAccount(const std::string& name);
Result<Account> LookupAccount(uid_t uid);
Result<gid_t> LookupGroupID(const std::string& name);

// The primary group, then the supplementary ones in the host's order; each of them once.
std::vector<gid_t> GroupIDsOf(const Account& account);

// The names of an account's groups, primary included. Groups without a name are left out.
Result<std::vector<std::string>> SystemGroupsOf(const std::string& name);

// False also when the groups could not be listed.
bool IsMember(const Result<std::vector<std::string>>& groups, std::string_view group);

}  // namespace tormel::rootsock
