#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/base/fd.h"

namespace tormel {

struct Credentials {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

// How to start a child. It inherits no descriptor beyond the three standard ones and
// `inherited_fds`, no environment, no signal mask and no ignored signal.
struct Command {
  // The first element is the program's path; nothing is searched for (see LookPath).
  std::vector<std::string> argv;
  std::vector<std::string> env = {"LANG=C"};
  // Empty for the parent's; entered with the child's credentials.
  std::string dir;
  // -1 stands for the null device.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Become the child's descriptors 3, 4, ... in this order.
  std::vector<int> inherited_fds;
  bool new_session = true;
  // Makes standard input the new session's controlling terminal.
  bool controlling_terminal = false;
  std::optional<Credentials> credentials;
  // Sent to the child when the thread that started it ends; 0 for none. That thread has to
  // outlive the child, so it should wait for it.
  int parent_death_signal = 0;
};

// How a child ended.
struct ExitStatus {
  int code = 0;  // -1 when a signal ended it.
  int signal = 0;

  bool success() const { return code == 0; }
  // "exit status 1" or "signal: killed".
  std::string ToString() const;
};

// A started child. Destroying the object neither stops nor reaps it: engines outlive the daemon.
class Process {
 public:
  // Fails when the program could not be executed, with nothing left to reap.
  static Result<Process> Start(const Command& command);

  pid_t pid() const { return pid_; }

  // Reaps the child, or fails when the context ends first. Later calls repeat the answer.
  // Only one thread may wait at a time.
  Result<ExitStatus> Wait(const Context& ctx = {});

  // Safe from any thread, and after the child was reaped: it can never reach a reused pid.
  Status Signal(int signal) const;

 private:
  Process(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid_;
  UniqueFd pidfd_;
  std::optional<ExitStatus> exit_;
};

struct CommandOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// With kMerged, standard error is collected in `out` too, in the order it was written.
enum class OutputStreams { kApart, kMerged };

// Runs a command to its end with `input` as its standard input, collecting its output. The exit
// status is the caller's to judge. When the context ends first, the child (with its process group,
// if it has a session of its own) is killed and the context's error returned.
Result<CommandOutput> RunCommand(const Context& ctx, Command command, std::string_view input = {},
                                 OutputStreams streams = OutputStreams::kApart);

// The path of an executable found through $PATH; a name with a slash is only checked.
Result<std::string> LookPath(const std::string& name);

}  // namespace tormel
