#include "pkg/base/process.h"

#include <fcntl.h>

#include <csignal>
#include <optional>
#include <thread>

#include "test/support/expect.h"

namespace tormel {
namespace {

using namespace test;
using ::testing::HasSubstr;

TEST(Process, ChildInheritsNothing) {
  const UniqueFd careless(open("/dev/null", O_RDONLY));
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked;
  sigfillset(&blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  auto output = [](std::vector<std::string> argv) {
    return Must(RunCommand(Patiently(), {.argv = std::move(argv)})).out;
  };
  EXPECT_EQ(output({"/usr/bin/env"}), "LANG=C\n");
  EXPECT_EQ(output({"/bin/ls", "/proc/self/fd"}), "0\n1\n2\n3\n") << "3 is the directory";
  EXPECT_THAT(output({"/bin/cat", "/proc/self/status"}),
              ::testing::ContainsRegex("SigBlk:\t0{16}\nSigIgn:\t0{16}\n"));
  pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
}

// Handed-on descriptors take 3, 4, ... in the order given, whatever their numbers here, and
// nothing else comes along.
TEST(Process, ChildInheritsTheDescriptorsItIsHandedInOrder) {
  int first[2], second[2];
  ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
  const UniqueFd first_reader(first[0]), second_reader(second[0]);
  UniqueFd first_writer(first[1]), second_writer(second[1]);
  const CommandOutput ran = Must(RunCommand(
      Patiently(), {.argv = {"/bin/sh", "-c", "echo three >&3; echo four >&4; ls /proc/self/fd"},
                    .inherited_fds = {second_writer.get(), first_writer.get()}}));
  first_writer.Reset();
  second_writer.Reset();
  EXPECT_EQ(ran.out, "0\n1\n2\n3\n4\n5\n") << "5 is the directory";
  EXPECT_EQ(Must(ReadAll({}, second_reader.get())), "three\n");
  EXPECT_EQ(Must(ReadAll({}, first_reader.get())), "four\n");
}

TEST(Process, ReportsEveryKindOfEnd) {
  EXPECT_THAT(Process::Start({.argv = {"/no/such"}}),
              FailsWith("fork/exec /no/such: no such file or directory"));

  const std::string input(1 << 20, 'x');
  CommandOutput ran =
      Must(RunCommand(Patiently(), {.argv = {"/bin/sh", "-c", "cat >&2; exit 3"}}, input));
  EXPECT_EQ(ran.status.ToString(), "exit status 3");
  EXPECT_EQ(ran.err, input);

  const Command sleeper{.argv = {"/bin/sleep", "600"}};
  EXPECT_THAT(RunCommand(Context().WithTimeout(20ms), sleeper), FailsAs(ErrDeadlineExceeded));
  Process process = Must(Process::Start(sleeper));
  EXPECT_OK(process.Signal(SIGKILL));
  EXPECT_EQ(Must(process.Wait()).ToString(), "signal: killed");
  EXPECT_THAT(process.Signal(SIGKILL), FailsWith(HasSubstr("no such process")));
}

// The signal follows the starting thread, not the process: a child started on a short-lived thread
// dies with it, one started without the signal lives on.
TEST(Process, ParentDeathSignalFollowsTheStartingThread) {
  auto start_on_thread = [](int signal) {
    std::optional<Process> started;
    std::thread([&] {
      started = Must(Process::Start({.argv = {"/bin/sleep", "600"}, .parent_death_signal = signal}));
    }).join();
    return std::move(*started);
  };
  Process doomed = start_on_thread(SIGKILL);
  EXPECT_EQ(Must(doomed.Wait(Patiently())).ToString(), "signal: killed");

  Process survivor = start_on_thread(0);
  EXPECT_THAT(survivor.Wait(Context().WithTimeout(200ms)), FailsAs(ErrDeadlineExceeded));
  EXPECT_OK(survivor.Signal(SIGKILL));
  EXPECT_EQ(Must(survivor.Wait(Patiently())).ToString(), "signal: killed");
}

}  // namespace
}  // namespace tormel
