/*
 * Checks that a thread asleep on the big lock gets it when the holder lets go, even if the holder
 * asks again at once.
 */
#include "engine/platform/big_lock.h"

#include <atomic>

#include "engine/platform/host_thread.h"
#include "pkg/base/file.h"
#include "test/support/expect.h"

namespace tormel::engine {
namespace {

bool is_asleep(const HostThread& thread) {
  // In a stat line the state letter follows the parenthesised command name, and S is a sleep.
  const std::string stat =
      test::Must(ReadFile(fmt::format("/proc/self/task/{}/stat", thread.id())));
  return stat.find(") S ") != std::string::npos;
}

TEST(BigLockTest, AWaiterGoesBeforeAHolderThatComesStraightBack) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> asking = false;
    bool served = false;
    std::optional<HostThread> waiter;
    // Declared after the waiter, so that leaving the scope gives up the lock before the thread
    // object goes.
    const BigLockGuard holding;
    waiter.emplace("waiter", [&](auto) {
      asking = true;
      const BigLockGuard guard;
      served = true;
    });
    ASSERT_TRUE(test::Eventually([&] { return asking && is_asleep(*waiter); }));
    { const BigLockRelease moment; }
    ASSERT_TRUE(served);
  }
}

}  // namespace
}  // namespace tormel::engine
