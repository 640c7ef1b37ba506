/*
 * Drives the timers by stepping the virtual clock and watches the pending bits and the number of
 * kicks. The first tests pin down the exact nanosecond at which each condition begins, the later
 * ones the locking: sets that race with firing timers, and sets made while another thread holds
 * the big lock.
 */
#include "engine/target/s390x/timers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/timers.h"
#include "test/support/expect.h"

namespace tormel::engine::s390x {
namespace {

constexpr int64_t kMillisecond = 1'000'000;

class TimersTest : public ::testing::Test {
 protected:
  // A fixed clock value leaves room on both sides, for a comparator just below the clock and for
  // one of all ones far above it.
  TimersTest() { s370x::s370_tod_set(0x7D91048BCA000000); }

  bool pending(uint32_t bit) const { return (env_.pending_int & bit) != 0; }

  CpuState env_;
  std::atomic<int> kicks_ = 0;
  // Declared last, so that it is destroyed before the state and the counter its callback uses.
  S390Timers timers_{env_, [this] { ++kicks_; }};
};

TEST_F(TimersTest, TheComparatorFiresOnceTheClockHasPassedIt) {
  env_.clock_comparator = s390_tod_now() + s370x::ns_to_tod(2 * kMillisecond);
  timers_.update_ckc_timer();
  virtual_clock_step(2 * kMillisecond);
  EXPECT_FALSE(pending(kPendingClockComparator)) << "equal is not past";
  // The comparator was armed for one nanosecond after equality, which this step reaches.
  virtual_clock_step(1);
  EXPECT_TRUE(pending(kPendingClockComparator));
  EXPECT_EQ(kicks_.load(), 1);

  // A comparator in the past is pending at once; one in the future withdraws it.
  env_.clock_comparator = s390_tod_now() - 1;
  timers_.update_ckc_timer();
  EXPECT_TRUE(pending(kPendingClockComparator));
  env_.clock_comparator = ~uint64_t{0};
  timers_.update_ckc_timer();
  EXPECT_FALSE(pending(kPendingClockComparator));
  // A whole second passes to show that no earlier deadline is still armed.
  virtual_clock_step(kNanosecondsPerSecond);
  EXPECT_FALSE(pending(kPendingClockComparator));
}

TEST_F(TimersTest, TheCpuTimerInterruptsWhenItTurnsNegative) {
  timers_.set_cpu_timer(s370x::ns_to_tod(2 * kMillisecond));
  // Exact, since 2 ms are 8,192,000 TOD units and convert both ways without a remainder.
  EXPECT_EQ(s390_cpu_timer_value(env_), s370x::ns_to_tod(2 * kMillisecond));
  virtual_clock_step(2 * kMillisecond);
  EXPECT_EQ(s390_cpu_timer_value(env_), 0);
  EXPECT_FALSE(pending(kPendingCpuTimer));
  virtual_clock_step(1);
  EXPECT_TRUE(pending(kPendingCpuTimer));
  EXPECT_LT(s390_cpu_timer_value(env_), 0);

  timers_.set_cpu_timer(s370x::ns_to_tod(kMillisecond));
  EXPECT_FALSE(pending(kPendingCpuTimer)) << "a new value withdraws it";
  timers_.set_cpu_timer(-1);
  EXPECT_TRUE(pending(kPendingCpuTimer));
  // One kick came from the timer that expired and one from setting -1; setting a positive value in
  // between kicked nobody.
  EXPECT_EQ(kicks_.load(), 2);
}

// The processor sets its timers on its own thread, without the big lock, while the main loop
// fires them: once a set has returned, what the old value raised is withdrawn for good.
TEST_F(TimersTest, ASetWhileTheOldValueFiresWithdrawsItForGood) {
  // Each step of 1000 ns is longer than the 500 ns deadlines set below, so a single step can make
  // them expire at any point between the sets.
  std::atomic<bool> done = false;
  std::thread main_loop([&] {
    while (!done) virtual_clock_step(1000);
  });
  for (int round = 0; round < 2000; ++round) {
    env_.clock_comparator = s390_tod_now() + s370x::ns_to_tod(500);
    timers_.update_ckc_timer();
    timers_.set_cpu_timer(s370x::ns_to_tod(500));
    env_.clock_comparator = ~uint64_t{0};
    timers_.update_ckc_timer();
    // The largest value lies about 71 years ahead, so neither timer has a reason to fire after
    // this.
    timers_.set_cpu_timer(std::numeric_limits<int64_t>::max());
    // No callback is halfway through while the main loop's lock is held.
    const BigLockGuard guard;
    ASSERT_FALSE(pending(kPendingClockComparator)) << "round " << round;
    ASSERT_FALSE(pending(kPendingCpuTimer)) << "round " << round;
  }
  done = true;
  main_loop.join();
}

TEST_F(TimersTest, SetsLeaveTheBigLockAlone) {
  std::atomic<bool> set = false;
  const BigLockGuard guard;
  std::thread processor([&] {
    env_.clock_comparator = s390_tod_now() - 1;
    timers_.update_ckc_timer();
    timers_.set_cpu_timer(-1);
    set = true;
  });
  // Were the big lock needed by a set, the thread would wait for the guard above and the flag
  // would stay false.
  EXPECT_TRUE(test::Eventually([&] { return set.load(); }));
  // Lets go of the lock for the join, so that a thread waiting for it could still finish and the
  // test would fail instead of hanging.
  const BigLockRelease release;
  processor.join();
  EXPECT_TRUE(pending(kPendingClockComparator));
  EXPECT_TRUE(pending(kPendingCpuTimer));
}

}  // namespace
}  // namespace tormel::engine::s390x
