#pragma once

#include <cstdint>
#include <functional>

#include "engine/platform/timer.h"
#include "engine/target/s390x/cpu_state.h"

// The clock comparator and the CPU timer of one processor. The TOD clock is the one that every
// processor of either architecture shares (s370x/timers.h). All run on the virtual clock, and so
// stop with the machine.
namespace tormel::engine::s390x {

uint64_t s390_tod_now();

// The CPU timer is a signed number in TOD units, which the state keeps as the virtual time at
// which it reaches zero.
int64_t s390_cpu_timer_value(const CpuState& env);

class S390Timers {
 public:
  // `kick` asks the processor to look at what is pending; it runs with the big lock held.
  S390Timers(CpuState& env, std::function<void()> kick);

  // Withdraws a pending comparator interruption and arms the comparator anew: the condition holds
  // while the clock is above the comparator.
  void update_ckc_timer();

  // Interrupts when the value turns negative.
  void set_cpu_timer(int64_t value);

 private:
  void raise(uint32_t pending_bit);

  CpuState& env_;
  const std::function<void()> kick_;
  Timer clock_comparator_;
  Timer cpu_timer_;
};

}  // namespace tormel::engine::s390x
