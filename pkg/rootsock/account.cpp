#include "pkg/rootsock/account.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>

namespace tormel::rootsock {
namespace {

constexpr size_t kInitialBufferSize = 1024;
constexpr size_t kMaxBufferSize = 16 << 20;  // A group's entry names all of its members.

// Calls one of the getpwnam_r family and converts the entry while its buffer is still alive.
template <class Key, class Entry, class Convert>
auto Lookup(int (*get)(Key, Entry*, char*, size_t, Entry**), Key key, const ErrorClass& absent,
            Convert convert) -> Result<std::invoke_result_t<Convert, const Entry&>> {
  for (std::vector<char> buffer(kInitialBufferSize);; buffer.resize(buffer.size() * 2)) {
    Entry entry;
    Entry* found = nullptr;
    const int code = get(key, &entry, buffer.data(), buffer.size(), &found);
    if (found) return convert(entry);
    // Some name services report a missing entry as ENOENT.
    if (code == 0 || code == ENOENT) return Errorf("{} {}", absent, key);
    if (code != ERANGE || buffer.size() >= kMaxBufferSize) {
      return Errorf("looking up {}: {}", key, Error::FromErrno(code));
    }
  }
}

std::string TextOf(const char* field) { return field ? field : ""; }

Account ToAccount(const passwd& entry) {
  return {TextOf(entry.pw_name), entry.pw_uid, entry.pw_gid, TextOf(entry.pw_gecos),
          TextOf(entry.pw_dir)};
}

Result<std::string> LookupGroupName(gid_t gid) {
  return Lookup(getgrgid_r, gid, ErrUnknownGroup,
                [](const group& entry) { return TextOf(entry.gr_name); });
}

}  // namespace

Result<Account> LookupAccount(const std::string& name) {
  return Lookup(getpwnam_r, name.c_str(), ErrUnknownUser, ToAccount);
}

Result<Account> LookupAccount(uid_t uid) {
  return Lookup(getpwuid_r, uid, ErrUnknownUser, ToAccount);
}

Result<gid_t> LookupGroupID(const std::string& name) {
  return Lookup(getgrnam_r, name.c_str(), ErrUnknownGroup,
                [](const group& entry) { return entry.gr_gid; });
}

std::vector<gid_t> GroupIDsOf(const Account& account) {
  constexpr int kUsualGroupCount = 32;
  int count = kUsualGroupCount;
  std::vector<gid_t> listed(count);
  // A list that is too short comes back with the length it needs.
  while (getgrouplist(account.name.c_str(), account.gid, listed.data(), &count) < 0) {
    listed.resize(count);
  }
  listed.resize(count);

  std::vector<gid_t> ids = {account.gid};
  for (gid_t id : listed) {
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

Result<std::vector<std::string>> SystemGroupsOf(const std::string& name) {
  const Account account = TRY(LookupAccount(name));
  std::vector<std::string> names;
  for (gid_t id : GroupIDsOf(account)) {
    Result<std::string> group = LookupGroupName(id);
    // Only a group known to have no name may be dropped: one that failed to resolve could be sudo.
    if (!group.Is(ErrUnknownGroup)) names.push_back(TRY(group));
  }
  return names;
}

bool IsMember(const Result<std::vector<std::string>>& groups, std::string_view group) {
  return groups.ok() && std::ranges::find(*groups, group) != groups->end();
}

}  // namespace tormel::rootsock
