#pragma once

#include <map>

#include "cmd/tormel-authd/decisions.h"
#include "pkg/base/file.h"
#include "test/support/temp_dir.h"

namespace tormel::authd {

// For tests: a host whose accounts are a table and whose tools are scripts. Nothing of the real
// machine can be reached through it.
class FakeHost {
 public:
  struct Entry {
    Result<uid_t> uid;
    Result<std::vector<std::string>> groups;
    std::string comment;
  };

  FakeHost() {
    for (const char* tool : {"chpasswd", "useradd", "usermod", "userdel", "systemctl"}) Stub(tool);
  }

  // Writes a tool that records its arguments, each in brackets, and then runs `script`.
  std::string Stub(const std::string& name, const std::string& script = "") const {
    return dir_.Write(name,
                      fmt::format("#!/bin/sh\ncd {}\nprintf '%s' {} >>calls\n"
                                  "for word; do printf '[%s]' \"$word\" >>calls; done\n"
                                  "echo >>calls\n{}\n",
                                  dir_.path(), name, script),
                      0700);
  }

  // A file in the tools' working directory.
  std::string Read(std::string_view name) const { return ReadFile(dir_.Path(name)).value_or(""); }
  std::string calls() const { return Read("calls"); }

  Host host() const {
    return {
        .pam = [](auto&&...) { return Status(); },
        .LookupAccount = [this](const std::string& name) -> Result<rootsock::Account> {
          const Entry entry = TRY(Find(name));
          const uid_t uid = TRY(entry.uid);
          return rootsock::Account{.name = name, .uid = uid, .comment = entry.comment};
        },
        .GroupsOf = [this](const std::string& name) -> Result<std::vector<std::string>> {
          return TRY(Find(name)).groups;
        },
        .passwords = {dir_.Path("chpasswd")},
        .users = {dir_.Path("useradd"), dir_.Path("usermod"), dir_.Path("userdel")},
        .power = {dir_.Path("systemctl")},
    };
  }

  void Add(const std::string& name, Result<uid_t> uid, std::vector<std::string> groups = {}) {
    accounts.insert_or_assign(name, Entry{std::move(uid), std::move(groups)});
  }

  std::map<std::string, Entry> accounts;

 private:
  Result<Entry> Find(const std::string& name) const {
    if (!accounts.contains(name)) return rootsock::ErrUnknownUser;
    return accounts.at(name);
  }

  test::TempDir dir_;
};

}  // namespace tormel::authd
