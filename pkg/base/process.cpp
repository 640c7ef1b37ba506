#include "pkg/base/process.h"

#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <span>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel {
namespace {

constexpr int kFirstFreeFd = 3;

std::vector<char*> NullTerminated(const std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (const std::string& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// From here to ExecChild the code runs between fork and exec, where other threads may have held
// any lock: only async-signal-safe calls. Failure leaves its reason in errno.

// `sources` holds the descriptors that become 0, 1, 2, ... in the child; the parent's copy is not
// touched.
bool InstallFds(std::span<int> sources) {
  const int first_free = std::max(kFirstFreeFd, static_cast<int>(sources.size()));
  // Move them out of the way first: a source may itself be one of the targets.
  for (int& source : sources) {
    source = fcntl(source, F_DUPFD_CLOEXEC, first_free);
    if (source < 0) return false;
  }
  for (int target = 0; target < static_cast<int>(sources.size()); ++target) {
    if (dup2(sources[target], target) < 0) return false;
  }
  // Libraries do not always open their descriptors close-on-exec.
  if (close_range(sources.size(), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = static_cast<int>(sources.size()), end = getdtablesize(); fd < end; ++fd)
      fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return true;
}

bool Become(const Credentials& user) {
  return setgroups(user.groups.size(), user.groups.data()) == 0 && setgid(user.gid) == 0 &&
         setuid(user.uid) == 0;
}

// The C library refuses to touch the two signals it reserves, yet its posix_spawn leaves them
// ignored in everything it starts (whatever runs under make, for one), so the kernel is asked.
void ResetSignals() {
  constexpr size_t kKernelSetSize = 8;
  const struct sigaction default_action = {};  // All zeros in the kernel's shorter layout too.
  for (int number = 1; number < NSIG; ++number) {
    syscall(SYS_rt_sigaction, number, &default_action, nullptr, kKernelSetSize);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Asked for after any change of credentials, which would clear it. A parent that is already gone
// would never send it, so that counts as a failure.
bool AskForParentDeathSignal(int signal, pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, signal) != 0) return false;
  if (getppid() == parent) return true;
  errno = ESRCH;
  return false;
}

void ExecChild(const Command& command, std::span<int> fds, char** argv, char** env,
               pid_t parent) {
  if (command.new_session && setsid() < 0) return;
  if (!InstallFds(fds)) return;
  if (command.controlling_terminal && ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) return;
  if (command.credentials && !Become(*command.credentials)) return;
  if (command.parent_death_signal &&
      !AskForParentDeathSignal(command.parent_death_signal, parent)) {
    return;
  }
  if (!command.dir.empty() && chdir(command.dir.c_str()) != 0) return;
  ResetSignals();
  execve(argv[0], argv, env);
}

// Forks with every signal blocked, so that none of the parent's handlers runs in the child.
pid_t ForkWithSignalsBlocked() {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = fork();
  if (pid != 0) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return pid;
}

// Memory files in place of pipes: neither side can block on the other, and a background process
// that the command leaves behind cannot hold the reader up.
Result<UniqueFd> MemoryFile(std::string_view content = {}) {
  UniqueFd file(memfd_create("command", MFD_CLOEXEC));
  if (!file.valid()) return SystemError("memfd_create");
  TRY(WriteAll({}, file.get(), content));
  lseek(file.get(), 0, SEEK_SET);
  return file;
}

Result<std::string> ReadFromStart(const UniqueFd& file) {
  lseek(file.get(), 0, SEEK_SET);
  return ReadAll({}, file.get());
}

bool IsExecutable(const std::string& path) {
  auto info = StatFile(path);
  return info.ok() && S_ISREG(info->st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ExitStatus::ToString() const {
  return signal ? "signal: " + SignalName(signal) : fmt::format("exit status {}", code);
}

Result<Process> Process::Start(const Command& command) {
  if (command.argv.empty()) return Error("no program to start");
  std::vector<char*> argv = NullTerminated(command.argv);
  std::vector<char*> env = NullTerminated(command.env);
  UniqueFd null = TRY(OpenFile("/dev/null", O_RDWR));
  std::vector<int> fds = {command.stdin_fd, command.stdout_fd, command.stderr_fd};
  for (int& fd : fds) fd = fd < 0 ? null.get() : fd;
  fds.insert(fds.end(), command.inherited_fds.begin(), command.inherited_fds.end());

  // The child reports its errno through this pipe; a successful exec just closes it.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return SystemError("pipe");
  UniqueFd report_reader(ends[0]), report_writer(ends[1]);

  const pid_t parent = getpid();
  const pid_t pid = ForkWithSignalsBlocked();
  if (pid < 0) return SystemError("fork/exec", command.argv[0]);
  if (pid == 0) {
    const int report = fcntl(report_writer.get(), F_DUPFD_CLOEXEC, kFirstFreeFd);
    ExecChild(command, fds, argv.data(), env.data(), parent);
    const int failure = errno;
    [[maybe_unused]] ssize_t written = write(report, &failure, sizeof failure);
    _exit(127);
  }

  report_writer.Reset();
  UniqueFd pidfd(syscall(SYS_pidfd_open, pid, 0));
  int failure = pidfd.valid() ? 0 : errno;
  if (failure == 0) TEMP_FAILURE_RETRY(read(report_reader.get(), &failure, sizeof failure));
  if (failure == 0) return Process(pid, std::move(pidfd));
  kill(pid, SIGKILL);
  TEMP_FAILURE_RETRY(waitpid(pid, nullptr, 0));
  return Errorf("fork/exec {}: {}", command.argv[0], Error::FromErrno(failure));
}

Result<ExitStatus> Process::Wait(const Context& ctx) {
  if (exit_) return *exit_;
  TRY(WaitFd(ctx, pidfd_.get(), POLLIN));
  int status = 0;
  if (TEMP_FAILURE_RETRY(waitpid(pid_, &status, 0)) < 0) return SystemError("wait");
  exit_ = WIFEXITED(status) ? ExitStatus{WEXITSTATUS(status), 0} : ExitStatus{-1, WTERMSIG(status)};
  return *exit_;
}

Status Process::Signal(int signal) const {
  if (syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0) == 0) return {};
  return Error::FromErrno().Wrap(fmt::format("signalling process {}", pid_));
}

Result<CommandOutput> RunCommand(const Context& ctx, Command command, std::string_view input,
                                 OutputStreams streams) {
  TRY(ctx.Check());
  UniqueFd in = TRY(MemoryFile(input));
  UniqueFd out = TRY(MemoryFile());
  UniqueFd err = TRY(MemoryFile());
  command.stdin_fd = in.get();
  command.stdout_fd = out.get();
  command.stderr_fd = streams == OutputStreams::kMerged ? out.get() : err.get();
  Process process = TRY(Process::Start(command));

  Result<ExitStatus> status = process.Wait(ctx);
  if (!status.ok()) {
    kill(command.new_session ? -process.pid() : process.pid(), SIGKILL);
    (void)process.Wait();
    return status.error();
  }
  CommandOutput output{*status};
  output.out = TRY(ReadFromStart(out));
  output.err = TRY(ReadFromStart(err));
  return output;
}

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != name.npos) {
    if (IsExecutable(name)) return name;
    return Errorf("exec: {}: not an executable file", Quote(name));
  }
  const char* search = std::getenv("PATH");
  for (std::string_view directory : Split(search ? search : "", ':')) {
    // A relative entry would make the answer depend on the working directory.
    std::string candidate = JoinPath(directory, name);
    if (directory.starts_with('/') && IsExecutable(candidate)) return candidate;
  }
  return Errorf("exec: {}: executable file not found in $PATH", Quote(name));
}

}  // namespace tormel
