#include "engine/target/s390x/timers.h"

#include "engine/platform/big_lock.h"
#include "engine/target/s370x/timers.h"

namespace tormel::engine::s390x {
namespace {

int64_t now() { return clock_now_ns(Clock::kVirtual); }

// Applies a conversion of unsigned times to a signed one.
int64_t convert_signed(int64_t time, uint64_t (*convert)(uint64_t)) {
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
      clock_comparator_(Clock::kVirtual, [this] { raise(kPendingClockComparator); }),
      cpu_timer_(Clock::kVirtual, [this] { raise(kPendingCpuTimer); }) {}

void S390Timers::raise(uint32_t pending_bit) {
  const BigLockGuard guard;
  env_.pending_int |= pending_bit;
  kick_();
}

void S390Timers::update_ckc_timer() {
  const BigLockGuard guard;
  clock_comparator_.cancel();
  env_.pending_int &= ~kPendingClockComparator;
  // The comparison is with the clock and not with the epoch, which wraps below zero when the
  // clock is set to a small value.
  const int64_t start = now();
  const uint64_t tod = s370x::ns_to_tod(start) + s370x::s370_tod_epoch;
  if (env_.clock_comparator < tod) return raise(kPendingClockComparator);
  // The first nanosecond at which the clock has passed the comparator.
  clock_comparator_.arm(start + s370x::tod_to_ns(env_.clock_comparator - tod) + 1);
}

void S390Timers::set_cpu_timer(int64_t value) {
  const BigLockGuard guard;
  cpu_timer_.cancel();
  env_.pending_int &= ~kPendingCpuTimer;
  env_.cpu_timer_deadline = now() + convert_signed(value, s370x::tod_to_ns);
  if (value < 0) return raise(kPendingCpuTimer);
  // Zero is not yet negative.
  cpu_timer_.arm(env_.cpu_timer_deadline + 1);
}

}  // namespace tormel::engine::s390x
