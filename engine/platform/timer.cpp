/*
 * Keeps a sorted list of armed timers for each clock and derives the virtual clock from the real
 * one. Arming a timer wakes the main loop if that timer is now the first to fire; the loop asks
 * how long it may wait and later runs what is due. The lists hold plain pointers, so a timer must
 * be cancelled before it goes, as its destructor does.
 */
#include "engine/platform/timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "engine/platform/big_lock.h"
#include "engine/platform/main_loop.h"

namespace tormel::engine {

// The armed timers of one clock, earliest first. A machine has a handful.
class TimerList {
 public:
  // Returns whether the timer is now the first to fire.
  bool arm(Timer& timer, int64_t deadline_ns) {
    const std::lock_guard guard(mutex_);
    // Removed before its deadline changes, so that the list stays sorted for the search below and
    // holds a timer at most once.
    std::erase(armed_, &timer);
    timer.deadline_ns_ = deadline_ns;
    // Equal deadlines fire in the order in which they were armed.
    armed_.insert(std::ranges::upper_bound(armed_, deadline_ns, {}, &Timer::deadline_ns_), &timer);
    return armed_.front() == &timer;
  }

  void cancel(Timer& timer) {
    const std::lock_guard guard(mutex_);
    std::erase(armed_, &timer);
  }

  bool contains(const Timer& timer) {
    const std::lock_guard guard(mutex_);
    return std::ranges::find(armed_, &timer) != armed_.end();
  }

  std::optional<int64_t> first_deadline() {
    const std::lock_guard guard(mutex_);
    if (armed_.empty()) return std::nullopt;
    return armed_.front()->deadline_ns_;
  }

  // Calls each timer after the mutex is released, so a callback may arm or cancel timers, its own
  // included. One that arms itself for now_ns or earlier runs again in this same call.
  void run_due(int64_t now_ns) {
    while (Timer* timer = take_due(now_ns)) timer->callback_();
  }

 private:
  Timer* take_due(int64_t now_ns) {
    const std::lock_guard guard(mutex_);
    if (armed_.empty() || armed_.front()->deadline_ns_ > now_ns) return nullptr;
    Timer* timer = armed_.front();
    armed_.erase(armed_.begin());
    return timer;
  }

  std::mutex mutex_;
  std::vector<Timer*> armed_;
};

namespace {

TimerList virtual_timers;
TimerList real_timers;

TimerList& timers_of(Clock clock) {
  return clock == Clock::kVirtual ? virtual_timers : real_timers;
}

// One word, so that readers need no lock: bit 0 says whether the clock runs; the rest is its offset
// from the real clock if so, and its value if not.
std::atomic<int64_t> virtual_clock{0};

// An offset of -5 on a running clock is stored as -9, and -9 >> 1 gives -5 back.
void store_virtual_clock(int64_t value, bool running) { virtual_clock = value * 2 + running; }

bool is_running(Clock clock) { return clock == Clock::kReal || (virtual_clock & 1) != 0; }

template <typename HostClock>
int64_t read_ns() {
  return std::chrono::nanoseconds(HostClock::now().time_since_epoch()).count();
}

}  // namespace

int64_t clock_now_ns(Clock clock) {
  if (clock == Clock::kReal) return read_ns<std::chrono::steady_clock>();
  // Loaded once, so that the running bit and the value belong together.
  const int64_t word = virtual_clock;
  return (word >> 1) + ((word & 1) != 0 ? clock_now_ns(Clock::kReal) : 0);
}

int64_t host_time_ns() { return read_ns<std::chrono::system_clock>(); }

void virtual_clock_set_running(bool running) {
  if (running == is_running(Clock::kVirtual)) return;
  const int64_t now = clock_now_ns(Clock::kVirtual);
  // Time continues from where it stood: stopped at 100 while the real clock reads 1000, it gets
  // the offset -900.
  store_virtual_clock(running ? now - clock_now_ns(Clock::kReal) : now, running);
  main_loop_wake();
}

void virtual_clock_step(int64_t nanoseconds) {
  const BigLockGuard guard;
  int64_t now = clock_now_ns(Clock::kVirtual);
  const int64_t end = now + nanoseconds;
  do {
    // From 0 to 10 with timers at 3 and 20, this stops at 3 and then at 10. An overdue deadline
    // counts as the present, so time never runs backwards.
    now = std::clamp(virtual_timers.first_deadline().value_or(end), now, end);
    store_virtual_clock(now, false);
    virtual_timers.run_due(now);
  } while (now < end);
}

Timer::Timer(Clock clock, std::function<void()> callback)
    : clock_(clock), callback_(std::move(callback)) {}

void Timer::arm(int64_t deadline_ns) {
  if (timers_of(clock_).arm(*this, deadline_ns)) main_loop_wake();
}

void Timer::cancel() { timers_of(clock_).cancel(*this); }

bool Timer::armed() const { return timers_of(clock_).contains(*this); }

std::optional<int64_t> timers_next_due_ns() {
  std::optional<int64_t> soonest;
  for (const Clock clock : {Clock::kVirtual, Clock::kReal}) {
    const std::optional<int64_t> deadline = timers_of(clock).first_deadline();
    // A stopped clock does not approach its deadlines, so they must not shorten the wait.
    if (!deadline || !is_running(clock)) continue;
    const int64_t now = clock_now_ns(clock);
    const int64_t remaining = std::max(*deadline, now) - now;
    soonest = std::min(remaining, soonest.value_or(remaining));
  }
  return soonest;
}

void timers_run_due() {
  for (const Clock clock : {Clock::kVirtual, Clock::kReal}) {
    if (is_running(clock)) timers_of(clock).run_due(clock_now_ns(clock));
  }
}

}  // namespace tormel::engine
