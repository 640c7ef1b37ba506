#include "pkg/domain/changes.h"

#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using ::testing::ElementsAre;

TEST(PendingChanges, IgnoresWhatNeedsNoActivation) {
  const ExecutionSpace applied = test::ValidS370Space();
  ExecutionSpace stored = applied;
  stored.Description = "new";
  stored.CPUWeight = 50;
  stored.Autostart = true;
  stored.DesiredState = kDesiredActive;
  stored.Lock = Lock{.Reason = "move"};
  stored.Networks = NullableList<NetworkAssignment>::Empty();
  EXPECT_THAT(PendingChanges(applied, stored), ElementsAre());

  stored.MemoryMaximumBytes = kGiB;
  stored.Devices[0].ReadOnly = true;
  EXPECT_THAT(PendingChanges(applied, stored), ElementsAre("memory", "storage devices"));
}

TEST(PendingChanges, ListsTheAreasInAFixedOrder) {
  ExecutionSpace stored = test::ValidS390XSpace();
  stored.Accelerator = kAcceleratorTCG;
  stored.CPUMode = "mode";
  stored.Consoles = {{.ID = "tn0"}};
  stored.GuestInit.Password = "p";
  EXPECT_THAT(PendingChanges({}, stored),
              ElementsAre("name", "Execution Space ID", "machine version", "accelerator", "vCPUs",
                          "processor mode", "memory", "storage devices", "network adapters",
                          "consoles", "System Load", "guest configuration"));
}

}  // namespace
}  // namespace tormel::domain
