/*
 * Starts a login shell on a new pseudo-terminal and returns the master together with the running
 * process. StartShell opens and unlocks the pair, gives the secondary to the account, sets the
 * window size, and only then opens the secondary and starts the shell on it with the account's
 * credentials. An early return on failure closes the descriptors opened so far, since each is held
 * by a UniqueFd.
 */
#include "cmd/tormel-consoled/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "pkg/base/file.h"

namespace tormel::consoled {
namespace {

// The owner may read and write, the group may only write, and others get nothing.
constexpr mode_t kTerminalMode = 0620;

// The secondary is kept as a path, so that its owner and mode can be set before it is opened.
struct PseudoTerminal {
  UniqueFd master;
  std::string secondary_path;
};

// The service must never acquire a controlling terminal itself.
Result<UniqueFd> OpenTerminalDevice(const std::string& path) {
  return OpenFile(path, O_RDWR | O_NOCTTY).Wrap("opening {}", path);
}

Result<PseudoTerminal> OpenPTY() {
  UniqueFd master = TRY(OpenTerminalDevice("/dev/ptmx"));
  const int locked = 0;
  // The secondary of a new pair starts out locked, and opening it fails until the lock is cleared.
  if (ioctl(master.get(), TIOCSPTLCK, &locked) != 0) return SystemError("unlocking the terminal");
  unsigned number = 0;
  // The kernel's number for the pair names the secondary: 7 gives /dev/pts/7.
  if (ioctl(master.get(), TIOCGPTN, &number) != 0) return SystemError("naming the terminal");
  return PseudoTerminal{std::move(master), fmt::format("/dev/pts/{}", number)};
}

Status GiveTerminal(const std::string& path, const rootsock::Account& account) {
  if (TEMP_FAILURE_RETRY(chown(path.c_str(), account.uid, account.gid)) != 0) {
    return Errorf("giving the terminal to {}: {}", account.name, SystemError("chown", path));
  }
  if (chmod(path.c_str(), kTerminalMode) != 0) return SystemError("chmod", path);
  return {};
}

Command ShellCommand(const Login& login, int terminal) {
  const rootsock::Account& account = login.account;
  // All three standard streams are the secondary, which also becomes the controlling terminal, so
  // that Ctrl-C and job control work in the shell.
  return {
      .argv = {login.shell, "-l"},
      .env = {"HOME=" + account.home, "USER=" + account.name, "LOGNAME=" + account.name,
              "SHELL=" + login.shell,
              "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
              "TERM=xterm-256color"},
      .dir = account.home,
      .stdin_fd = terminal,
      .stdout_fd = terminal,
      .stderr_fd = terminal,
      .controlling_terminal = true,
      .credentials = Credentials{account.uid, account.gid, rootsock::GroupIDsOf(account)},
  };
}

}  // namespace

Result<Session> StartShell(const Login& login, uint16_t columns, uint16_t rows) {
  PseudoTerminal terminal = TRY(OpenPTY());
  TRY(GiveTerminal(terminal.secondary_path, login.account));
  // With 80 columns and 0 rows, for instance, the size is left as the kernel set it.
  if (columns != 0 && rows != 0) {
    const winsize size{.ws_row = rows, .ws_col = columns};
    ioctl(terminal.master.get(), TIOCSWINSZ, &size);  // A terminal of the wrong size still works.
  }
  // Must stay open until Process::Start returns, because the command refers to it by number only.
  // It closes when this function ends.
  const UniqueFd secondary = TRY(OpenTerminalDevice(terminal.secondary_path));
  Process shell = TRY(Process::Start(ShellCommand(login, secondary.get()))
                          .Wrap("starting a shell for {}", login.account.name));
  return Session{std::move(terminal.master), std::move(shell)};
}

}  // namespace tormel::consoled
