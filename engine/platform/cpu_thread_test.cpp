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

}  // namespace
}  // namespace tormel::engine
