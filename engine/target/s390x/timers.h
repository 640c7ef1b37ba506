#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "engine/platform/timer.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/sigp.h"

// The clock comparator and the CPU timer of one processor. The TOD clock is the one that every
// processor of either architecture shares (s370x/timers.h). All run on the virtual clock, and so
// stop with the machine.
namespace tormel::engine::s390x {

uint64_t s390_tod_now();

// The CPU timer is a signed number in TOD units, which the state keeps as the virtual time at
// which it reaches zero.
int64_t s390_cpu_timer_value(const CpuState& env);

// SET CLOCK COMPARATOR and SET CPU TIMER run on the processor's thread without the big lock, which
// hundreds of idle processors would queue for at every tick; the timers fire in the main loop.
class S390Timers {
 public:
  // `kick` asks the processor to look at what is pending; any thread may run it, with or without
  // the big lock.
  S390Timers(CpuState& env, std::function<void()> kick);

  // SET CLOCK COMPARATOR. The value changes under the timers' lock: a processor that sets the
  // TOD clock reads it from its own thread.
  void set_clock_comparator(uint64_t value);

  // Withdraws a pending comparator interruption and arms the comparator anew: the condition holds
  // while the clock is above the comparator. Any thread may call it.
  void update_ckc_timer();

  // Interrupts when the value turns negative.
  void set_cpu_timer(int64_t value);

 private:
  // A deadline that the timer was armed for, and the pending bit it raises.
  struct Armed {
    Armed(std::function<void()> callback, uint32_t bit)
        : timer(Clock::kVirtual, std::move(callback)), pending_bit(bit) {}

    Timer timer;
    std::optional<int64_t> deadline_ns;
    const uint32_t pending_bit;
  };

  void arm(Armed& armed, int64_t deadline_ns);
  // For the timer's callback: raises the bit unless the deadline has been replaced meanwhile.
  void fire(Armed& armed);
  void raise(uint32_t pending_bit);

  CpuState& env_;
  const std::function<void()> kick_;
  // Guards the deadlines: a callback that the main loop has taken off the list must not raise
  // what a later SET has withdrawn.
  std::mutex mutex_;
  Armed clock_comparator_;
  Armed cpu_timer_;
};

// After the TOD clock has been set by `setter`, which has brought its own comparator up to date:
// the comparator conditions of the other `processors` (null where there is none) follow the new
// clock. The CPU timers do not depend on the clock and stay as they are. REQUIRES: the big lock,
// under which a reset changes a comparator.
void s390_rearm_other_comparators(std::span<SigpProcessor* const> processors,
                                  const CpuState& setter);

}  // namespace tormel::engine::s390x
