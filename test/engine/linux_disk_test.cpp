#include <gmock/gmock.h>

#include <string>

#include "pkg/base/text.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// A kernel boots in tens of seconds here, longer on a machine that runs every test at once.
constexpr Duration kBootPatience = 240s;

// The guest's modules load in the order /init gives, before the marker, and the test's script
// runs after it and ends the guest.
TEST(LinuxDiskTest, TheModulesLoadAndTheScriptEndsTheGuest) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest(
      {.modules = {"virtio_blk", "virtio_scsi", "sd_mod", "sr_mod", "virtio_net"},
       .init = "echo modules: $(cut -d' ' -f1 /proc/modules | sort | tr '\\n' ' ')\n"
               "poweroff -f\n"});
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  RunningLinuxGuest run(*guest, {});
  try {
    run.ReadUntil(kLinuxGuestMarker, kBootPatience);
    run.ReadUntil("modules: ", kBootPatience);
    run.ReadUntil("\n", kBootPatience);
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what();
  }
  EXPECT_THAT(run.console(), Not(ContainsRegex("insmod [a-z0-9_]+ failed")));
  const std::string_view shown = run.console();
  const size_t line = shown.find("modules: ");
  const std::vector<std::string_view> modules =
      Fields(shown.substr(line, shown.find('\n', line) - line));
  EXPECT_THAT(modules, IsSupersetOf({"virtio_blk", "virtio_scsi", "sd_mod", "sr_mod",
                                     "virtio_net", "net_failover", "scsi_mod"}));
  const Result<ExitStatus> ended = run.Wait(kBootPatience);
  ASSERT_TRUE(ended.ok()) << ended.error() << "\n" << run.console();
  EXPECT_TRUE(ended->success()) << ended->ToString() << "\n" << run.output();
}

}  // namespace
}  // namespace tormel::test
