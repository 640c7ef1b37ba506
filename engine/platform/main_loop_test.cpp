/*
 * Exercises the loop and its timers through their public calls. The first tests use the real
 * clock, other threads and a watch that destroys itself; the later ones use the virtual clock,
 * which they step or run explicitly.
 */
#include "engine/platform/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>

#include "engine/platform/big_lock.h"
#include "engine/platform/timer.h"
#include "pkg/base/fd.h"
#include "test/support/expect.h"

namespace tormel::engine {
namespace {

using ::testing::ElementsAre;

TEST(MainLoopTest, OtherThreadsWakeItWithBottomHalvesAndTimers) {
  int runs = 0;
  // Adds 100 if the big lock is not held, which would make the expected counts below fail.
  const auto count = [&] { runs += big_lock_held() ? 1 : 100; };
  BottomHalf work(count);
  Timer timer(Clock::kReal, count);
  // Joined at once, so both schedules come before the first turn.
  std::jthread([&] { work.schedule(), work.schedule(); }).join();
  while (runs == 0) main_loop_wait();
  // A turn without waiting gives a wrongly repeated run the chance to show.
  main_loop_wait(0);
  EXPECT_EQ(runs, 1);

  const int64_t deadline = clock_now_ns(Clock::kReal) + 2'000'000;
  const std::jthread other([&] { timer.arm(deadline); });
  while (runs == 1) main_loop_wait();
  EXPECT_EQ(runs, 2);
  EXPECT_GE(clock_now_ns(Clock::kReal), deadline);
}

TEST(MainLoopTest, AWatchMayDestroyItselfAndOthersThatAreReady) {
  // The counter starts at 1 and is not read, so both watches are ready in the same turn.
  const UniqueFd ready(eventfd(1, 0));
  std::vector<std::unique_ptr<FdWatch>> watches;
  int calls = 0;
  for (int i = 0; i < 2; ++i) {
    watches.push_back(std::make_unique<FdWatch>(ready.get(), POLLIN, [&](short) {
      // Destroys both watches, including the one whose callback is running.
      watches.clear();
      ++calls;
    }));
  }
  main_loop_wait();
  EXPECT_EQ(calls, 1);
}

TEST(VirtualClockTest, SteppingRunsEachTimerAtItsDeadline) {
  const int64_t start = clock_now_ns(Clock::kVirtual);
  std::vector<int64_t> fired;
  const auto record = [&] { fired.push_back(clock_now_ns(Clock::kVirtual) - start); };
  Timer once(Clock::kVirtual, record);
  Timer cancelled(Clock::kVirtual, record);
  Timer tick(Clock::kVirtual, [&] {
    record();
    tick.arm(clock_now_ns(Clock::kVirtual) + 10);
  });
  tick.arm(start + 10);
  once.arm(start + 5);
  // Arming again replaces the deadline, so no entry for 5 is expected.
  once.arm(start + 25);
  cancelled.arm(start + 15);
  cancelled.cancel();
  virtual_clock_step(30);
  // The repeating timer gives 10, 20 and 30, the moved one gives 25, and the cancelled one at 15
  // is absent.
  EXPECT_THAT(fired, ElementsAre(10, 20, 25, 30));
  EXPECT_FALSE(once.armed());
}

TEST(VirtualClockTest, PassesOnlyWhileRunning) {
  const int64_t start = clock_now_ns(Clock::kVirtual);
  bool fired = false;
  Timer timer(Clock::kVirtual, [&] { fired = true; });
  timer.arm(start + 1'000'000);
  main_loop_wait(0);
  // Waits up to 3 ms of real time, past the timer's 1 ms, to show that the stopped clock does not
  // advance.
  main_loop_wait(3'000'000);
  EXPECT_FALSE(fired);
  EXPECT_EQ(clock_now_ns(Clock::kVirtual), start);

  virtual_clock_set_running(true);
  while (!fired) main_loop_wait();
  virtual_clock_set_running(false);
  const int64_t stopped_at = clock_now_ns(Clock::kVirtual);
  EXPECT_GE(stopped_at, start + 1'000'000);
  EXPECT_EQ(clock_now_ns(Clock::kVirtual), stopped_at);
}

}  // namespace
}  // namespace tormel::engine
