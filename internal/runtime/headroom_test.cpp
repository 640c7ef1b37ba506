/*
 * Checks the figures in the overcommit warning where rounding and an overdrawn Node matter.
 */
#include "internal/runtime/headroom.h"

#include "pkg/domain/execution_space.h"
#include "test/support/expect.h"

namespace tormel::runtime {
namespace {

using domain::kGiB;
using domain::kMiB;
using ::testing::StartsWith;

TEST(Overcommit, WarnsOfSwapWhenThereIsNobodyToStop) {
  // The one extra byte keeps the amount from being whole MiB, and it is rounded away.
  EXPECT_THAT(OvercommitMessage("big", 3 * kGiB, {.AllocatableBytes = 1536 * kMiB + 1}),
              StartsWith("big needs 3 GiB and this Node has 1536 MiB free of the 1536 MiB it "
                         "allocates to Execution Spaces. It will start and will page against"));
}

TEST(Overcommit, NothingIsFreeOnANodeThatIsAlreadyOvercommitted) {
  // With 2 GiB held of 1 GiB, an unsigned subtraction would wrap; Free gives 0 instead.
  EXPECT_THAT(OvercommitMessage("big", kGiB, {kGiB, 2 * kGiB, {{"a", 2 * kGiB}}}),
              StartsWith("big needs 1 GiB and this Node has 0 MiB free of the 1 GiB"));
}

}  // namespace
}  // namespace tormel::runtime
