/*
 * Checks the instance lock across process boundaries, with the flock tool as the other party. One
 * test holds the lock here and probes it from outside; the other lets an outside process hold it,
 * expects a refusal, kills that process and then takes the lock.
 */
#include "internal/runtime/instance_lock.h"

#include <csignal>

#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;

bool AnotherProcessCanLock(const std::string& path) {
  return Must(RunCommand(Patiently(), ToolCommand({"flock", "--nonblock", path, "/bin/true"})))
      .status.success();
}

TEST(InstanceLock, ExcludesOtherProcessesUntilReleased) {
  TempDir dir;
  const std::string path = dir.Path("state/tormel.lock");
  InstanceLock lock = Must(AcquireInstanceLock(dir.Path("state")));

  EXPECT_EQ(Must(StatFile(path)).st_mode & 0777, 0600u);
  // Reading opens and closes the file, which must not cost the lock.
  EXPECT_EQ(Must(ReadFile(path)), fmt::format("{}\n", getpid()));
  EXPECT_FALSE(AnotherProcessCanLock(path));

  EXPECT_OK(lock.Release());
  EXPECT_OK(lock.Release());
  EXPECT_TRUE(AnotherProcessCanLock(path));
}

TEST(InstanceLock, IsRefusedWhileItsHolderLivesAndFreeOnceItIsKilled) {
  TempDir dir;
  const std::string path = dir.Write("tormel.lock", "123456789\n");
  // `--no-fork` and the shell's `exec` keep one process from flock to sleep, so the SIGKILL below
  // hits the holder itself and leaves no child with the locked descriptor open.
  Background holder(
      ToolCommand({"flock", "--no-fork", path, "/bin/sh", "-c", "echo held; exec /bin/sleep 600"}));
  ASSERT_TRUE(Eventually([&] { return holder.output() == "held\n"; }));

  EXPECT_THAT(AcquireInstanceLock(dir.path()),
              FailsWith("another TORMEL instance is using " + dir.path() +
                        ": resource temporarily unavailable"));
  // A refused caller returns before the truncation, so the holder's content survives.
  EXPECT_EQ(Must(ReadFile(path)), "123456789\n");

  ASSERT_OK(holder.process().Signal(SIGKILL));
  holder.Wait();
  EXPECT_OK(AcquireInstanceLock(dir.path()));
  EXPECT_EQ(Must(ReadFile(path)), fmt::format("{}\n", getpid()));
}

}  // namespace
}  // namespace tormel::runtime
