#pragma once

#include <string>

#include "pkg/rootsock/account.h"

namespace tormel::consoled {

// An account and the shell that its sessions run. The account's home is never empty.
struct Login {
  rootsock::Account account;
  std::string shell;
};

// The shell comes from `passwd_file`, whichever name service knows the account. An error says why
// the account cannot have a session, in words for the person.
Result<Login> LoginShellOf(const std::string& name, const std::string& passwd_file);

}  // namespace tormel::consoled
