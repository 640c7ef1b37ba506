#include "engine/platform/cpu_thread.h"

#include "engine/platform/big_lock.h"
#include "test/support/expect.h"

namespace tormel::engine {
namespace {

using test::Eventually;

// Spins, taking the big lock as an I/O instruction would; an interrupt request makes it halt.
class SpinningCpu : public Cpu {
 public:
  SpinningCpu() : Cpu(Cpu::kType) {}

  void exec() override {
    while (!exit_requested()) {
      const BigLockGuard guard;
      count_instructions(1);
      if (interrupt_request() == 0) continue;
      reset_interrupt(kCpuInterruptHard);
      set_halted(true);
      ++interruptions;
    }
  }
  bool has_work() override { return interrupt_request() != 0; }

  std::atomic<int> interruptions = 0;
};

TEST(CpuThreadTest, PauseUnderTheBigLockStopsTheProcessor) {
  SpinningCpu cpu;
  cpu.set_halted(false);
  CpuThread thread(cpu);
  for (int round = 0; round < 20; ++round) {
    const uint64_t before = cpu.executed_instructions();
    thread.resume();
    ASSERT_TRUE(Eventually([&] { return cpu.executed_instructions() > before; }));
    const BigLockGuard guard;
    thread.pause();
    const uint64_t paused_at = cpu.executed_instructions();
    const BigLockRelease release;
    std::this_thread::yield();
    ASSERT_EQ(cpu.executed_instructions(), paused_at);
  }
  thread.resume();
}

TEST(CpuThreadTest, NoInterruptRequestIsSleptThrough) {
  SpinningCpu cpu;
  CpuThread thread(cpu);
  thread.resume();
  const Context patience = test::Patiently();
  for (int sent = 1; sent <= 200; ++sent) {
    cpu.interrupt(kCpuInterruptHard);
    while (cpu.interruptions < sent) {
      ASSERT_FALSE(patience.Done());
      std::this_thread::yield();
    }
  }
}

// Takes each interrupt request and halts, sleeping in exec until the next.
class SleepingCpu : public Cpu {
 public:
  SleepingCpu() : Cpu(Cpu::kType) {}

  void exec() override {
    ++entries;
    for (;;) {
      if (interrupt_request() != 0) {
        reset_interrupt(kCpuInterruptHard);
        ++interruptions;
      }
      halt_from_exec();
      if (!sleep_while_halted([] { return true; })) return;
    }
  }
  bool has_work() override { return interrupt_request() != 0; }

  std::atomic<int> entries = 0;
  std::atomic<int> interruptions = 0;
};

// Requests that come at any moment of the halt, before the sleep or in it, are all taken.
TEST(CpuThreadTest, NoRequestIsSleptThroughInExec) {
  SleepingCpu cpu;
  CpuThread thread(cpu);
  thread.resume();
  const Context patience = test::Patiently();
  for (int sent = 1; sent <= 2000; ++sent) {
    cpu.request(kCpuInterruptHard);
    while (cpu.interruptions < sent) {
      ASSERT_FALSE(patience.Done());
      std::this_thread::yield();
    }
  }
}

// A processor asleep in exec wakes there, while another thread holds the big lock, and pause
// takes it out.
TEST(CpuThreadTest, ARequestWakesAProcessorAsleepInExecWithoutTheBigLock) {
  SleepingCpu cpu;
  CpuThread thread(cpu);
  thread.resume();
  // The first wake comes through the thread, and a kick that crosses it may send the processor
  // back there once more.
  ASSERT_TRUE(Eventually([&] {
    if (cpu.asleep_in_exec()) return true;
    cpu.request(kCpuInterruptHard);
    return false;
  }));
  const int entries = cpu.entries;
  const int taken = cpu.interruptions;
  const BigLockGuard guard;
  for (int sent = 1; sent <= 100; ++sent) {
    ASSERT_TRUE(Eventually([&] { return cpu.asleep_in_exec(); }));
    cpu.request(kCpuInterruptHard);
    ASSERT_TRUE(Eventually([&] { return cpu.interruptions == taken + sent; }));
  }
  EXPECT_EQ(cpu.entries, entries);
  thread.pause();
  EXPECT_FALSE(cpu.asleep_in_exec());
}

}  // namespace
}  // namespace tormel::engine
