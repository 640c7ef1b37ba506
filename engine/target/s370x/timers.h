#pragma once

#include <atomic>
#include <cstdint>

#include "engine/platform/timer.h"
#include "engine/target/s370x/cpu_state.h"

// The timing facilities. They all run on the virtual clock, and so stop with the machine.
namespace tormel::engine::s370x {

// What the TOD clock reads at virtual time 0.
extern std::atomic<uint64_t> s370_tod_epoch;

// Bit 51 of a TOD value is one microsecond.
constexpr uint64_t ns_to_tod(uint64_t ns) { return static_cast<unsigned __int128>(ns) * 512 / 125; }
constexpr uint64_t tod_to_ns(uint64_t tod) {
  return static_cast<unsigned __int128>(tod) * 125 / 512;
}

uint64_t s370_tod_now();

// Chooses the epoch so that the clock reads `tod` now.
void s370_tod_set(uint64_t tod);

// The clock comparator, the CPU timer and the interval timer of one processor. Its state is guarded
// by the big lock, which the operations take themselves.
class S370Timers {
 public:
  explicit S370Timers(CpuState& env);

  // Withdraws a pending comparator interruption and arms the comparator anew.
  void update_ckc_timer();

  // The CPU timer is a signed number in TOD units, and interrupts when it turns negative.
  void set_cpu_timer(int64_t value);
  int64_t cpu_timer() const;

  void s370_interval_timer_start();
  // The tick only asks the processor to bring location 80 up to date, between two instructions.
  // REQUIRES for both: the big lock is held.
  bool interval_tick_due() const { return interval_tick_due_; }
  void s370_interval_timer_update();

 private:
  void s370_interval_timer_tick();

  CpuState& env_;
  Timer clock_comparator_;
  Timer cpu_timer_;
  Timer interval_timer_;
  int64_t interval_stamp_ = 0;       // the time up to which location 80 has been brought
  uint64_t interval_remainder_ = 0;  // billionths of a unit not yet subtracted
  bool interval_tick_due_ = false;
};

}  // namespace tormel::engine::s370x
