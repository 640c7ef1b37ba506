#include "pkg/base/task_group.h"

#include <atomic>

#include "test/support/expect.h"

namespace tormel {
namespace {

using ::testing::HasSubstr;
using test::FailsAs;
using test::FailsWith;

TEST(TaskGroupTest, StopCancelsAndJoinsEveryTask) {
  TaskGroup group;
  std::atomic<int> ended = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group.Go("waiter", [&](const Context& ctx) {
      EXPECT_THAT(ctx.Sleep(test::kPatience), FailsAs(ErrCanceled));
      ++ended;
    }));
  }
  EXPECT_TRUE(test::Eventually([&] { return group.Running() == 3; }));
  EXPECT_OK(group.Stop(test::kPatience));
  EXPECT_EQ(ended, 3);
  EXPECT_EQ(group.Running(), 0u);
  EXPECT_FALSE(group.Go("late", [](const Context&) {}));
}

TEST(TaskGroupTest, RootContextEndsTheTasks) {
  CancelSource root;
  TaskGroup group(root.context());
  ASSERT_TRUE(group.Go(
      "waiter", [](const Context& ctx) { EXPECT_THAT(ctx.Sleep(test::kPatience), FailsAs(ErrCanceled)); }));
  root.Cancel();
  EXPECT_OK(group.Wait(test::Patiently()));
}

TEST(TaskGroupTest, StopNamesTheTasksThatOutliveTheGrace) {
  std::atomic<bool> release = false;
  {
    TaskGroup group;
    ASSERT_TRUE(group.Go("quick", [](const Context&) {}));
    ASSERT_TRUE(group.Go("stubborn", [&](const Context&) {
      while (!release) std::this_thread::sleep_for(1ms);
    }));
    const Status stopped = group.Stop(20ms);
    EXPECT_THAT(stopped, FailsAs(ErrDeadlineExceeded));
    EXPECT_THAT(stopped, FailsWith(HasSubstr("after 20ms: stubborn:")));
    EXPECT_EQ(group.Running(), 1u);
    release = true;
  }  // The destructor joins the straggler.
}

TEST(TaskGroupTest, FinishedTasksAreReapedAsNewOnesStart) {
  TaskGroup group;
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(group.Go("short", [](const Context&) {}));
  EXPECT_OK(group.Wait(test::Patiently()));
  EXPECT_EQ(group.Running(), 0u);
}

}  // namespace
}  // namespace tormel
