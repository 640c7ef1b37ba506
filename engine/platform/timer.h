#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace tormel::engine {

inline constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

enum class Clock {
  kVirtual,  // the guest's time: starts at 0 and stands still unless the machine is running
  kReal,     // the host's monotonic time
};

// Any thread may read the clocks, without locking.
int64_t clock_now_ns(Clock clock);

// The host's time of day in nanoseconds since 1970.
int64_t host_time_ns();

// Starts or stops the virtual clock, together with the machine.
void virtual_clock_set_running(bool running);

// Moves the stopped virtual clock forward by hand, running each timer that falls due at its own
// deadline with the big lock held. This is how tests, in which nothing starts the clock, pass time.
void virtual_clock_step(int64_t nanoseconds);

// A one-shot timer whose callback runs in the main loop with the big lock held. Any thread may arm
// and cancel it; only under the big lock is the old deadline sure not to be firing just then.
class Timer {
 public:
  Timer(Clock clock, std::function<void()> callback);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { cancel(); }

  // Replaces any earlier deadline. One that has passed fires as soon as possible.
  void arm(int64_t deadline_ns);
  void cancel();
  bool armed() const;

 private:
  friend class TimerList;

  const Clock clock_;
  const std::function<void()> callback_;
  int64_t deadline_ns_ = 0;
};

// For the main loop: the time until the next timer of a running clock is due, if any is armed.
std::optional<int64_t> timers_next_due_ns();
// For the main loop. REQUIRES: the big lock is held.
void timers_run_due();

}  // namespace tormel::engine
