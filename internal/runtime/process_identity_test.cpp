#include "internal/runtime/process_identity.h"

#include <csignal>

#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::StartsWith;

TEST(ParseStat, ReadsPastTheLastParenthesis) {
  const std::string head = "7 (a) x (b) R 1) S 1 2 3 4 5 6 7 8 9 10 111 222 3 4 5 6 7 8";

  EXPECT_THAT(Must(ParseStat(head + " 999 4096 33\n")),
              ::testing::FieldsAre(0, 999, 111, 222, 33, 'S', true));
  EXPECT_EQ(Must(ParseStat(head + " 999")).ResidentPages, 0u);
  EXPECT_THAT(ParseStat(head), FailsWith("stat line has 19 fields after comm, need 20"));
  EXPECT_THAT(ParseStat(head + " -1"), FailsWith(StartsWith("start time is not a number: ")));
  EXPECT_THAT(ParseStat("7 (a)"), FailsWith("malformed stat line"));
  EXPECT_THAT(ParseStat("7 a S"), FailsWith("malformed stat line"));
}

TEST(ProcessIdentity, AnotherStartTimeIsNeverSignalled) {
  // The program's name ends up in the stat line.
  TempDir dir;
  RunTool({"ln", "-s", ToolCommand({"sleep"}).argv[0], dir.Path("a) x")});
  Background child(ToolCommand({dir.Path("a) x"), "600"}));
  const uint64_t started = Must(ReadProc(child.pid())).StartTicks;

  EXPECT_TRUE(Must(Owned(child.pid(), started)));
  EXPECT_FALSE(Must(Owned(child.pid(), 0)));
  const Status refused = Signal(child.pid(), started + 1, SIGKILL);
  EXPECT_THAT(refused, FailsAs(ErrNotOwned));
  EXPECT_THAT(refused, FailsWith(fmt::format("{}: refusing to send killed to pid {}", ErrNotOwned,
                                             child.pid())));
  EXPECT_THAT(WaitUntilGone(Context().WithTimeout(10ms), child.pid(), started),
              FailsAs(ErrDeadlineExceeded));

  EXPECT_OK(Signal(child.pid(), started, SIGTERM));
  EXPECT_EQ(child.Wait().signal, SIGTERM);
}

TEST(ProcessIdentity, AZombieIsGone) {
  Background child(ToolCommand({"sleep", "600"}));
  const uint64_t started = Must(ReadProc(child.pid())).StartTicks;
  ASSERT_OK(Signal(child.pid(), started, SIGKILL));
  ASSERT_OK(WaitUntilGone(Patiently(), child.pid(), started));

  EXPECT_EQ(Must(ReadProc(child.pid())).State, 'Z');
  EXPECT_FALSE(Must(Owned(child.pid(), started)));
  EXPECT_THAT(Signal(child.pid(), started, SIGKILL), FailsAs(ErrNotOwned));

  child.Wait();
  EXPECT_FALSE(Must(Owned(child.pid(), started)));
  EXPECT_OK(WaitUntilGone(Patiently(), child.pid(), started));
}

TEST(ProcessIdentity, ProcessGroupNumbersAreRefused) {
  for (int64_t pid : {0, -1}) EXPECT_THAT(Signal(pid, 1, 0), FailsAs(ErrNotOwned));
}

}  // namespace
}  // namespace tormel::runtime
