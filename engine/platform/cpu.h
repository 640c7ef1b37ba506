#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/platform/device.h"

namespace tormel::engine {

// Interrupt-request bit: an interruption may have become deliverable.
inline constexpr uint32_t kCpuInterruptHard = 0x2;

// What every emulated processor has in common. A `CpuThread` runs it; a test may call `exec`
// itself instead.
class Cpu : public Device {
 public:
  static constexpr TypeInfo kType{.name = "cpu", .parent = &Device::kType};

  using Device::Device;

  // Runs guest instructions, without the big lock, until the processor halts or `exit_requested`.
  // The request is cleared before each call, so look at `interrupt_request` on entry. Returning
  // early is harmless: the thread calls again.
  virtual void exec() = 0;

  // Whether a halted processor has reason to wake. Called with the big lock held.
  virtual bool has_work() = 0;

  int cpu_index() const { return cpu_index_; }
  void set_cpu_index(int index) { cpu_index_ = index; }

  // A halted processor sleeps until it is kicked and `has_work`; the thread then clears the flag
  // and calls `exec`. A new processor is halted.
  bool halted() const { return halted_.load(std::memory_order_relaxed); }
  void set_halted(bool halted);
  // For the processor's own thread within `exec`, which then returns or sleeps by itself: no
  // kick, and so no big lock. Whoever makes work for it afterwards kicks it, as it is halted.
  void halt_from_exec() { halted_ = true; }

  // For `exec` on a CpuThread, once the processor has halted: sleeps without the big lock, which
  // hundreds of idle processors would queue for at every wake, until a request bit is raised or
  // the exit is requested. Then `may_run` says whether the processor goes on; it is asked under
  // the lock of `set_halted` and `wake_if_has_work`, so that it can make the processor's state
  // its thread's own again before anyone who still sees it halted reads it. Returns true, no
  // longer halted, when it goes on; false, still halted, when `exec` is to return. A processor
  // that no CpuThread runs does not sleep: its `exec` returns.
  bool sleep_while_halted(const std::function<bool()>& may_run);
  // Whether the processor sleeps in `sleep_while_halted` at this moment.
  bool asleep_in_exec() const;
  // Raises the interrupt request of a processor that runs, or of a halted one that `has_work`,
  // and says whether it woke one: a floating interruption is for one of many, and one that was
  // seen halted may have woken by itself meanwhile. REQUIRES: the big lock.
  bool wake_if_has_work();

  // Raises request bits and kicks the processor. Any thread may call these.
  void interrupt(uint32_t bits);
  // Raises request bits for a processor that looks at them between its instructions: one that
  // runs goes on without leaving `exec`, one that sleeps in `exec` is woken there, and only
  // another halted one is kicked. A kick costs the big lock, which hundreds of processors share.
  void request(uint32_t bits);
  void reset_interrupt(uint32_t bits) { interrupt_request_ &= ~bits; }
  uint32_t interrupt_request() const { return interrupt_request_; }

  // Makes `exec` return soon, even from its sleep, and a halted processor look for work. Takes
  // the big lock.
  void kick();
  // One plain load: cheap enough to test between instructions.
  bool exit_requested() const { return exit_request_.load(std::memory_order_relaxed); }
  void clear_exit_request() { exit_request_ = false; }

  // Counts from the start of the engine, across resets. Only the processor's own thread adds.
  uint64_t executed_instructions() const { return executed_.load(std::memory_order_relaxed); }
  void count_instructions(uint64_t count) {
    executed_.store(executed_instructions() + count, std::memory_order_relaxed);
  }

  void reset() override { interrupt_request_ = 0; }

 private:
  friend class CpuThread;

  std::atomic<bool> exit_request_ = false;
  std::atomic<bool> halted_ = true;
  std::atomic<uint32_t> interrupt_request_ = 0;
  std::atomic<uint64_t> executed_ = 0;
  int cpu_index_ = 0;
  std::condition_variable kicked_;
  // Set by the CpuThread before it starts.
  bool on_thread_ = false;
  // Guards `asleep_` and every change of `halted_` but the processor's own halt: whoever reads
  // the state of a halted processor without its thread holds it.
  mutable std::mutex sleep_mutex_;
  bool asleep_ = false;
  std::condition_variable woken_;
};

}  // namespace tormel::engine
