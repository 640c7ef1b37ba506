/*
 * Checks that threads on one key take turns, that another key does not wait, and that entries go
 * once unused.
 */
#include "internal/api/lock_table.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tormel::api {
namespace {

TEST(LockTableTest, SerialisesOneKeyAndDropsUnusedEntries) {
  LockTable table;
  int counter = 0;  // Unsynchronised on purpose: the table is the only guard.
  std::atomic<int> inside = 0;
  std::atomic<bool> overlapped = false;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        LockTable::Held held = table.Lock("node-1");
        // A nonzero old value means that another thread is between the two updates of `inside`.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 8 threads times 2000 rounds; a lost update would leave less.
  EXPECT_EQ(counter, 16000);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(table.Size(), 0u);
}

TEST(LockTableTest, OtherKeysDoNotWait) {
  LockTable table;
  LockTable::Held a = table.Lock("a");
  std::thread other([&] { LockTable::Held b = table.Lock("b"); });
  other.join();  // Would hang if "b" waited for "a".
  // Only "a" is left, as the entry for "b" went when its lock was released.
  EXPECT_EQ(table.Size(), 1u);
}

}  // namespace
}  // namespace tormel::api
