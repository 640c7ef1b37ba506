/*
 * Checks the engine names, the report of missing volumes and the life of the guest seed, using
 * temporary directories for the pool and the layout.
 */
#include "internal/runtime/launch_files.h"

#include "pkg/base/file.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;

TEST(LaunchFiles, EnginesLieSideBySide) {
  EXPECT_EQ(EngineFor("/opt/t/engine", {}), "/opt/t/engine");
  EXPECT_EQ(EngineFor("/opt/t/engine", domain::kArchS370), "/opt/t/tormel-system-s370x");
  EXPECT_EQ(EngineFor("/opt/t/engine", domain::Architecture("vax")), "/opt/t/tormel-system-vax");
}

TEST(LaunchFiles, EveryMissingVolumeIsNamed) {
  TempDir pool;
  pool.Write("there", "");
  domain::ExecutionSpace space;
  // One device for each way through the check: "a" and "f" are missing, "b" exists, "c" is passed
  // over by the caller, "d" is in another pool and "e" is a unit record device. The message keeps
  // the order of the devices.
  space.Devices = {{.ID = "a", .Pool = "default", .Volume = "gone"},
                   {.ID = "b", .Pool = "default", .Volume = "there"},
                   {.ID = "c", .Pool = "default", .Volume = "coming"},
                   {.ID = "d", .Pool = "san", .Volume = "lun0"},
                   {.ID = "e", .Kind = domain::kDeviceS370Punch, .Pool = "default", .Volume = "x"},
                   {.ID = "f", .Pool = "default", .Volume = "lost"}};
  EXPECT_THAT(VolumesPresent(space, ValidNode(pool.path()), {"coming"}),
              FailsWith("the volumes this Execution Space needs are not in the pool: "
                        R"(a needs "gone" in pool "default"; f needs "lost" in pool "default")"));
}

TEST(LaunchFiles, TheSeedIsPrivateAndGoesWithGuestInitialisation) {
  TempDir dir;
  const Layout layout(dir.path());
  domain::ExecutionSpace space = ValidS390XSpace();
  space.GuestInit = {.Enabled = true, .User = "ann", .Password = "s3cret"};
  // An older seed with mode 0644 is there first, so that 0600 below proves that a replacement does
  // not keep the old permissions.
  const std::string seed = dir.Write("execution-spaces/" + space.ID + "/cidata.iso", "old", 0644);

  ASSERT_OK(WriteGuestSeed(layout, space));
  EXPECT_EQ(LaunchPathsOf(layout, domain::BuiltinArchitectures(), space, ValidNode(), {}).GuestSeed, seed);
  EXPECT_EQ(Must(StatFile(seed)).st_mode & 0777, 0600u);
  EXPECT_THAT(Must(ReadFile(seed)), ::testing::HasSubstr("s3cret"));

  // Switching it off must clear both sides: the path in the launch paths and the file, which holds
  // the password.
  space.GuestInit.Enabled = false;
  ASSERT_OK(WriteGuestSeed(layout, space));
  EXPECT_EQ(LaunchPathsOf(layout, domain::BuiltinArchitectures(), space, ValidNode(), {}).GuestSeed, "");
  EXPECT_FALSE(FileExists(seed));
}

}  // namespace
}  // namespace tormel::runtime
