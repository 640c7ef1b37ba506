/*
 * Finds and runs programs for tests, either to their end with RunTool or beside the test as a
 * Background. Failures surface as exceptions, so callers need no checks of their own.
 */
#include "test/support/programs.h"

#include <csignal>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::test {
namespace {

constexpr std::string_view kSystemPath = "/usr/sbin:/usr/bin:/sbin:/bin";

std::string FindTool(const std::string& name) {
  // A name with a slash is taken as a path and not checked for existence.
  if (name.find('/') != name.npos) return name;
  for (std::string_view directory : Split(kSystemPath, ':')) {
    if (std::string path = JoinPath(directory, name); FileExists(path)) return path;
  }
  throw std::runtime_error(name + " is not installed; run `make deps`");
}

Process StartWithOutput(Command command, int output) {
  if (command.stdout_fd < 0) command.stdout_fd = output;
  if (command.stderr_fd < 0) command.stderr_fd = output;
  return Must(Process::Start(command));
}

}  // namespace

std::string BuiltProgram(std::string_view name) { return JoinPath(TORMEL_BIN_DIR, name); }

Command ToolCommand(std::vector<std::string> argv) {
  // at() throws on an empty `argv`, where operator[] would be undefined.
  argv.at(0) = FindTool(argv.at(0));
  return {.argv = std::move(argv), .env = {"LANG=C", fmt::format("PATH={}", kSystemPath)}};
}

std::string RunTool(std::vector<std::string> argv, std::string_view input) {
  // ToolCommand gets a copy, so `argv` is still whole for the error message.
  CommandOutput result = Must(RunCommand(Patiently(), ToolCommand(argv), input));
  if (!result.status.success()) {
    throw std::runtime_error(fmt::format("{}: {}\n{}{}", Join(argv, " "), result.status.ToString(),
                                         result.out, result.err));
  }
  return result.out;
}

// An unnamed file never fills up as a pipe would, so a talkative child is not held up while nobody
// reads. It is opened before the process starts, as `output_` is declared first.
Background::Background(Command command)
    : output_(Must(OpenFile("/tmp", O_TMPFILE | O_WRONLY | O_APPEND))),
      process_(StartWithOutput(std::move(command), output_.get())) {}

// Killed first, or Wait could block on a child that never ends.
Background::~Background() {
  (void)process_.Signal(SIGKILL);
  (void)process_.Wait();
}

std::string Background::output() const {
  // `output_` is write-only; opening it anew through /proc reads from the start without moving the
  // child's offset.
  return Must(ReadFile(fmt::format("/proc/self/fd/{}", output_.get())));
}

ExitStatus Background::Wait() { return Must(process_.Wait(Patiently())); }

}  // namespace tormel::test
