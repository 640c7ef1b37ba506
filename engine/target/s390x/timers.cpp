/*
 * Turns the clock comparator and the CPU timer into deadlines on the virtual clock and into
 * pending interruption bits. A set cancels the old timer, forgets its deadline and clears its bit
 * under the mutex, then either arms a new deadline or raises the bit at once. The timer callback
 * takes the same mutex and checks the deadline again before it raises anything.
 */
#include "engine/target/s390x/timers.h"

#include "engine/target/s370x/timers.h"

namespace tormel::engine::s390x {
namespace {

int64_t now() { return clock_now_ns(Clock::kVirtual); }

// Applies a conversion of unsigned times to a signed one.
int64_t convert_signed(int64_t time, uint64_t (*convert)(uint64_t)) {
  // Negating as unsigned keeps even the smallest int64_t defined. For example, -4096 TOD units,
  // one microsecond, are converted as 4096 to 1000 ns and returned as -1000.
  return time < 0 ? -convert(-static_cast<uint64_t>(time)) : convert(time);
}

}  // namespace

uint64_t s390_tod_now() { return s370x::s370_tod_now(); }

int64_t s390_cpu_timer_value(const CpuState& env) {
  return convert_signed(env.cpu_timer_deadline - now(), s370x::ns_to_tod);
}

S390Timers::S390Timers(CpuState& env, std::function<void()> kick)
    : env_(env),
      kick_(std::move(kick)),
      clock_comparator_([this] { fire(clock_comparator_); }, kPendingClockComparator),
      cpu_timer_([this] { fire(cpu_timer_); }, kPendingCpuTimer) {}

void S390Timers::raise(uint32_t pending_bit) {
  env_.pending_int |= pending_bit;
  kick_();
}

// The caller holds mutex_, so that the deadline and the timer change together.
void S390Timers::arm(Armed& armed, int64_t deadline_ns) {
  armed.deadline_ns = deadline_ns;
  armed.timer.arm(deadline_ns);
}

void S390Timers::fire(Armed& armed) {
  {
    const std::lock_guard guard(mutex_);
    // If a set has moved the deadline from 500 to 900 and a late callback runs at 600, nothing is
    // raised and the new timer stays armed.
    if (!armed.deadline_ns || *armed.deadline_ns > now()) return;
    armed.deadline_ns.reset();
    env_.pending_int |= armed.pending_bit;
  }
  // Outside the lock, because mutex_ is not recursive and the callback may come back to these
  // timers.
  kick_();
}

void S390Timers::set_clock_comparator(uint64_t value) {
  {
    const std::lock_guard guard(mutex_);
    env_.clock_comparator = value;
  }
  update_ckc_timer();
}

void S390Timers::update_ckc_timer() {
  {
    const std::lock_guard guard(mutex_);
    clock_comparator_.timer.cancel();
    clock_comparator_.deadline_ns.reset();
    env_.pending_int &= ~kPendingClockComparator;
    // The comparison is with the clock and not with the epoch, which wraps below zero when the
    // clock is set to a small value.
    const int64_t start = now();
    const uint64_t tod = s370x::ns_to_tod(start) + s370x::s370_tod_epoch;
    // Equal is not yet past: a difference of 0 arms for start + 1, one of 4096 units for start +
    // 1001 ns.
    if (env_.clock_comparator >= tod) {
      // The first nanosecond at which the clock has passed the comparator.
      return arm(clock_comparator_, start + s370x::tod_to_ns(env_.clock_comparator - tod) + 1);
    }
  }
  raise(kPendingClockComparator);
}

void S390Timers::set_cpu_timer(int64_t value) {
  {
    const std::lock_guard guard(mutex_);
    cpu_timer_.timer.cancel();
    cpu_timer_.deadline_ns.reset();
    env_.pending_int &= ~kPendingCpuTimer;
    // Stored for negative values too, as the timer's value is always derived from this deadline.
    env_.cpu_timer_deadline = now() + convert_signed(value, s370x::tod_to_ns);
    // Zero is not yet negative.
    if (value >= 0) return arm(cpu_timer_, env_.cpu_timer_deadline + 1);
  }
  raise(kPendingCpuTimer);
}

void s390_rearm_other_comparators(std::span<SigpProcessor* const> processors,
                                  const CpuState& setter) {
  for (SigpProcessor* processor : processors) {
    if (processor == nullptr) continue;
    CpuState& env = processor->state();
    // The setter is recognised by the address of its state; states without timers are passed over.
    if (&env != &setter && env.timers != nullptr) env.timers->update_ckc_timer();
  }
}

}  // namespace tormel::engine::s390x
