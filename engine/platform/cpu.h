#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>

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
  // For the processor's own thread within `exec`, which then returns by itself: no kick, and so
  // no big lock. Whoever makes work for it afterwards kicks it, as it is halted.
  void halt_from_exec() { halted_ = true; }

  // Raises request bits and kicks the processor. Any thread may call these.
  void interrupt(uint32_t bits);
  // Raises request bits for a processor that looks at them between its instructions: one that
  // runs goes on without leaving `exec`, and only a halted one is kicked. A kick costs the big lock,
  // which hundreds of processors share. REQUIRES: the big lock, under which a processor halts.
  void request(uint32_t bits);
  void reset_interrupt(uint32_t bits) { interrupt_request_ &= ~bits; }
  uint32_t interrupt_request() const { return interrupt_request_; }

  // Makes `exec` return soon and a halted processor look for work. Takes the big lock.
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
};

}  // namespace tormel::engine
