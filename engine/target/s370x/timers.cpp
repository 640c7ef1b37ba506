/*
 * Derives the TOD clock and three timers from the virtual clock. The TOD clock is virtual time in
 * TOD units plus an epoch shared by all processors. The comparator and the CPU timer turn their
 * values into virtual deadlines and raise a pending bit when these pass. The interval timer lives
 * in guest storage instead: a host tick sets a flag and interrupts the processor, and the later
 * update subtracts the time that has really passed.
 */
#include "engine/target/s370x/timers.h"

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/cpu.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/lowcore.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr int64_t kIntervalTickNs = kNanosecondsPerSecond / 300;
constexpr uint64_t kIntervalUnitsPerSecond = 76'800;

int64_t now() { return clock_now_ns(Clock::kVirtual); }

// Applies a conversion of unsigned times to a signed one.
int64_t convert_signed(int64_t time, uint64_t (*convert)(uint64_t)) {
  // Works on the magnitude, so that negative times round towards zero too: -1000 ns becomes -4096
  // units.
  return time < 0 ? -convert(-static_cast<uint64_t>(time)) : convert(time);
}

}  // namespace

std::atomic<uint64_t> s370_tod_epoch = 0;

uint64_t s370_tod_now() { return ns_to_tod(now()) + s370_tod_epoch; }

// Moves the epoch alone. An armed comparator keeps its old deadline until `update_ckc_timer` runs.
void s370_tod_set(uint64_t tod) { s370_tod_epoch = tod - ns_to_tod(now()); }

S370Timers::S370Timers(CpuState& env)
    : env_(env),
      clock_comparator_(Clock::kVirtual,
                        [&env] { s370_raise_pending(env, kPendingClockComparator); }),
      cpu_timer_(Clock::kVirtual, [&env] { s370_raise_pending(env, kPendingCpuTimer); }),
      interval_timer_(Clock::kVirtual, [this] { s370_interval_timer_tick(); }) {}

void S370Timers::update_ckc_timer() {
  const BigLockGuard guard;
  clock_comparator_.cancel();
  env_.pending_int &= ~kPendingClockComparator;
  const uint64_t comparator = env_.clock_comparator;
  if (comparator == kAllOnes) return;
  // The comparison is with the clock and not with the epoch, which wraps below zero when the clock
  // is set to a small value.
  const int64_t start = now();
  const uint64_t tod = ns_to_tod(start) + s370_tod_epoch;
  if (comparator <= tod) return s370_raise_pending(env_, kPendingClockComparator);
  clock_comparator_.arm(start + tod_to_ns(comparator - tod));
}

void S370Timers::set_cpu_timer(int64_t value) {
  // Minus one is ignored, and the timer goes on with its earlier deadline.
  if (static_cast<uint64_t>(value) == kAllOnes) return;
  const BigLockGuard guard;
  cpu_timer_.cancel();
  env_.pending_int &= ~kPendingCpuTimer;
  env_.cpu_timer_deadline = now() + convert_signed(value, tod_to_ns);
  if (value < 0) return s370_raise_pending(env_, kPendingCpuTimer);
  cpu_timer_.arm(env_.cpu_timer_deadline);
}

int64_t S370Timers::cpu_timer() const {
  return convert_signed(env_.cpu_timer_deadline - now(), ns_to_tod);
}

void S370Timers::s370_interval_timer_start() {
  const BigLockGuard guard;
  interval_stamp_ = now();
  interval_remainder_ = 0;
  interval_timer_.arm(interval_stamp_ + kIntervalTickNs);
}

void S370Timers::s370_interval_timer_tick() {
  interval_tick_due_ = true;
  env_.cpu->interrupt(kCpuInterruptHard);
  // Ticks may come late without harm, since the update measures elapsed time and does not count
  // ticks.
  interval_timer_.arm(now() + kIntervalTickNs);
}

void S370Timers::s370_interval_timer_update() {
  interval_tick_due_ = false;
  const int64_t time = now();
  if (time <= interval_stamp_) return;
  // The product outgrows 64 bits after about 2.8 days. A tick of 3,333,333 ns gives 255 units and
  // leaves 999,974,400 billionths, which make the next one 256.
  const auto billionths =
      static_cast<unsigned __int128>(time - interval_stamp_) * kIntervalUnitsPerSecond +
      interval_remainder_;
  const uint32_t units = billionths / kNanosecondsPerSecond;
  interval_remainder_ = billionths % kNanosecondsPerSecond;
  interval_stamp_ = time;
  if (units == 0) return;

  const uint32_t before = lowcore::read(env_, lowcore::kIntervalTimer);
  const uint32_t after = before - units;
  lowcore::write(env_, lowcore::kIntervalTimer, after);
  // Only the step from non-negative to negative counts; a value already below zero raises nothing
  // more.
  if (static_cast<int32_t>(before) >= 0 && static_cast<int32_t>(after) < 0) {
    env_.pending_int |= kPendingIntervalTimer;
  }
}

}  // namespace tormel::engine::s370x
