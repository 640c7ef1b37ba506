/*
 * Decides whether an account can have a session, and with which shell. The account is looked up
 * first, then its shell is read from a file in passwd format, and a shell that only turns sessions
 * away ends the attempt.
 */
#include "cmd/tormel-consoled/login.h"

#include "pkg/base/file.h"
#include "pkg/base/text.h"

namespace tormel::consoled {
namespace {

// Empty when the file cannot be read or has no line for the account.
std::string ShellFromPasswd(std::string_view name, const std::string& path) {
  // Counted from zero: name:x:1000:1000::/home/name:/bin/sh gives /bin/sh. A line with fewer than
  // seven fields is passed over.
  constexpr size_t kShellField = 6;
  const std::string content = ReadFile(path).value_or("");
  for (std::string_view line : Split(content, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ':');
    if (fields.size() > kShellField && fields[0] == name) return std::string(fields[kShellField]);
  }
  return "";
}

bool DeniesSessions(std::string_view shell) {
  // Only the part after the last slash counts, so /sbin/nologin and /usr/sbin/nologin are both
  // refused.
  const std::string_view program = Split(shell, '/').back();
  return program == "nologin" || program == "false" || program == "sync";
}

}  // namespace

Result<Login> LoginShellOf(const std::string& name, const std::string& passwd_file) {
  Result<rootsock::Account> account = rootsock::LookupAccount(name);
  if (!account.ok()) return Errorf("no account {} on this host", Quote(name));
  std::string shell = ShellFromPasswd(name, passwd_file);
  if (shell.empty()) return Errorf("account {} has no shell on this host", Quote(name));
  if (DeniesSessions(shell)) {
    return Errorf("account {} is not allowed a session on this host", Quote(name));
  }
  // The shell starts in this directory and gets it as HOME, so an empty one becomes the root
  // directory.
  if (account->home.empty()) account->home = "/";
  return Login{*std::move(account), std::move(shell)};
}

}  // namespace tormel::consoled
