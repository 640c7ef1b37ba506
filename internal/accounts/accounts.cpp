/*
 * Joins the text of an account file with that of a group file into accounts that carry their group
 * names. Groups are read first into a map by id, with a separate list for their order in the file;
 * each account then looks up its primary group and searches the member lists. Malformed lines are
 * skipped, while an overlong one ends the whole parse with an error.
 */
#include "internal/accounts/accounts.h"

#include <algorithm>
#include <map>
#include <optional>

#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::accounts {
namespace {

constexpr size_t kMaxLine = 64 * 1024;

// The fields of one line, the last keeping any further colons; none for a line to skip.
Result<std::optional<std::vector<std::string>>> Fields(std::string_view line, size_t n) {
  // Measured before trimming and before the comment check, so an overlong comment is an error too.
  if (line.size() > kMaxLine) return Error("account file line longer than 64 KiB");
  line = Trim(line);
  if (line.empty() || line.front() == '#' || line.front() == '+' || line.front() == '-') {
    return std::optional<std::vector<std::string>>();
  }
  std::vector<std::string> fields;
  // Stops one short of n and leaves the rest to the last field. With n = 7, a colon inside the
  // fifth field shifts only what follows; the name and both ids stay in place.
  while (fields.size() + 1 < n) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) break;
    fields.emplace_back(line.substr(0, colon));
    line.remove_prefix(colon + 1);
  }
  fields.emplace_back(line);
  if (fields.size() < n || fields.front().empty()) return std::optional<std::vector<std::string>>();
  return std::optional(std::move(fields));
}

struct Group {
  std::string name;
  std::vector<std::string> members;
};

}  // namespace

bool Account::In(std::string_view group) const {
  return std::find(Groups.begin(), Groups.end(), group) != Groups.end();
}

Result<std::vector<Account>> Parse(std::string_view passwd, std::string_view group) {
  std::map<std::string, Group> groups;
  // The map sorts ids as text, "1000" before "998", so the file's order is kept here.
  std::vector<std::string> order;
  for (std::string_view line : Split(group, '\n')) {
    std::optional<std::vector<std::string>> fields = TRY(Fields(line, 4));
    if (!fields) continue;
    Group entry{(*fields)[0], {}};
    if (!(*fields)[3].empty()) {
      for (std::string_view member : Split((*fields)[3], ',')) entry.members.emplace_back(member);
    }
    const std::string& id = (*fields)[2];
    // Must be asked before the assignment below, which creates the entry.
    if (!groups.contains(id)) order.push_back(id);
    groups[id] = std::move(entry);
  }
  std::vector<Account> accounts;
  for (std::string_view line : Split(passwd, '\n')) {
    Result<std::optional<std::vector<std::string>>> fields = Fields(line, 7);
    if (!fields.ok()) return fields.error();
    if (!*fields) continue;
    const std::vector<std::string>& f = **fields;
    Account account{f[0], f[2], {}};
    // Ids are compared as text, so "01001" does not match "1001".
    if (auto primary = groups.find(f[3]); primary != groups.end()) {
      account.Groups.push_back(primary->second.name);
    }
    for (const std::string& id : order) {
      const Group& entry = groups.at(id);
      // The second condition keeps a name from appearing twice, as when the primary group also
      // lists the user or two ids share one name.
      if (std::find(entry.members.begin(), entry.members.end(), account.Username) !=
              entry.members.end() &&
          !account.In(entry.name)) {
        account.Groups.push_back(entry.name);
      }
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

Result<std::vector<Account>> System() {
  // Failure to read either file is returned as the error, with no partial list.
  const std::string passwd = TRY(ReadFile("/etc/passwd"));
  const std::string group = TRY(ReadFile("/etc/group"));
  return Parse(passwd, group);
}

}  // namespace tormel::accounts
