#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct pollfd;

// The main loop runs descriptor watches, bottom halves and timers, all with the big lock held.
namespace tormel::engine {

// One turn of the loop: waits, without the big lock, until something is ready, the loop is woken
// or the timeout has passed, then runs whatever is ready. Only one thread may turn the loop.
void main_loop_wait(std::optional<int64_t> timeout_ns = std::nullopt);

// Ends the current or the next wait. Any thread may call it.
void main_loop_wake();

// Work handed to the main loop. Scheduling it several times before it runs runs it once.
class BottomHalf {
 public:
  explicit BottomHalf(std::function<void()> callback);
  BottomHalf(const BottomHalf&) = delete;
  BottomHalf& operator=(const BottomHalf&) = delete;
  ~BottomHalf();

  // Any thread may call it, without the big lock.
  void schedule();
  // Takes back a schedule that has not run yet, for a caller that does the work itself: true when
  // there was one. REQUIRES: the big lock.
  bool cancel() { return scheduled_.exchange(false); }

 private:
  friend class MainLoop;

  const std::function<void()> callback_;
  std::atomic<bool> scheduled_ = false;
};

// Calls back while a descriptor is ready for one of the poll(2) events asked for, has failed or is
// hung up. A callback may destroy any watch, its own included.
class FdWatch {
 public:
  FdWatch(int fd, short events, std::function<void(short ready)> callback);
  FdWatch(const FdWatch&) = delete;
  FdWatch& operator=(const FdWatch&) = delete;
  ~FdWatch();

  // With no events the watch rests: not even a hang-up is reported. REQUIRES: the big lock is held.
  void set_events(short events);

 private:
  friend class MainLoop;

  const int fd_;
  short events_;
  const std::function<void(short)> callback_;
  uint64_t serial_ = 0;
};

// The descriptors that a poll source adds to one wait.
class PollList {
 public:
  // Returns the index by which `revents` finds the descriptor after the wait.
  int add(int fd, short events);
  short revents(int index) const;

 private:
  friend class MainLoop;
  PollList(std::vector<pollfd>& polled, size_t start) : polled_(polled), start_(start) {}

  std::vector<pollfd>& polled_;
  const size_t start_;
};

// For a library that names its descriptors afresh before every wait: `before` adds them and may
// shorten the wait (a timeout in nanoseconds, empty for none); `after` sees what each one got.
// Both run in the main loop with the big lock held.
class PollSource {
 public:
  PollSource(std::function<void(PollList&, std::optional<int64_t>&)> before,
             std::function<void(const PollList&)> after);
  PollSource(const PollSource&) = delete;
  PollSource& operator=(const PollSource&) = delete;
  ~PollSource();

 private:
  friend class MainLoop;

  const std::function<void(PollList&, std::optional<int64_t>&)> before_;
  const std::function<void(const PollList&)> after_;
  size_t start_ = 0;
  bool polled_ = false;
};

}  // namespace tormel::engine
