/*
 * Multiplexes descriptors, library poll sources, deferred work and timers on one thread. Each turn
 * rebuilds the poll array, waits with the big lock released, then dispatches watches, sources,
 * bottom halves and timers in that order. Registered objects are held by plain pointer and remove
 * themselves on destruction, so dispatch checks that each is still registered before using it.
 * Changes that affect the wait write to an event descriptor, which makes a wait in progress return
 * and the array be rebuilt.
 */
#include "engine/platform/main_loop.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "engine/platform/big_lock.h"
#include "engine/platform/error.h"
#include "engine/platform/timer.h"

namespace tormel::engine {

// The lists are guarded by the big lock.
class MainLoop {
 public:
  static MainLoop& instance() {
    static MainLoop loop;
    return loop;
  }

  void add(BottomHalf& work) { bottom_halves_.push_back(&work); }
  void remove(BottomHalf& work) { std::erase(bottom_halves_, &work); }

  void add(FdWatch& watch) {
    // Serials are not reused, so a watch created during dispatch cannot be mistaken for a
    // destroyed one, even at the same address.
    watch.serial_ = ++last_serial_;
    watches_[watch.serial_] = &watch;
  }
  void remove(FdWatch& watch) { watches_.erase(watch.serial_); }

  void add(PollSource& source) { sources_.push_back(&source); }
  void remove(PollSource& source) { std::erase(sources_, &source); }

  void wake() const { eventfd_write(wake_fd_, 1); }

  void turn(std::optional<int64_t> timeout_ns) {
    collect_descriptors();
    collect_sources(timeout_ns);
    // Added last, because the wait looks for it at the back. The watches come first, so their
    // positions match those in the serial list.
    polled_.push_back({.fd = wake_fd_, .events = POLLIN});
    if (const std::optional<int64_t> due = timers_next_due_ns()) {
      // The shorter limit wins: a timer due in 5 ns and a timeout of 3 give 3, and without a
      // timeout the timer's 5 is used.
      timeout_ns = std::min(*due, timeout_ns.value_or(*due));
    }
    wait(timeout_ns);
    run_watches();
    run_sources();
    run_bottom_halves();
    timers_run_due();
  }

 private:
  MainLoop() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_fd_ < 0) fatal("cannot create the main loop's event descriptor");
  }

  void collect_descriptors() {
    polled_.clear();
    polled_serials_.clear();
    for (const auto& [serial, watch] : watches_) {
      // Skipped entirely, because poll reports errors and hang-ups even when no events are asked
      // for.
      if (watch->events_ == 0) continue;
      polled_.push_back({.fd = watch->fd_, .events = watch->events_});
      polled_serials_.push_back(serial);
    }
  }

  void collect_sources(std::optional<int64_t>& timeout_ns) {
    for (PollSource* source : sources_) {
      // Remembers where this source's entries begin, so its indexes stay relative to its own first
      // descriptor.
      source->start_ = polled_.size();
      source->polled_ = true;
      PollList list(polled_, source->start_);
      source->before_(list, timeout_ns);
    }
  }

  // A source made during the callbacks was not polled this time and waits for the next turn.
  void run_sources() {
    // Iterates over a copy because callbacks may add or remove sources. A pointer is compared with
    // the live list before it is followed.
    for (PollSource* source : std::vector(sources_)) {
      const bool alive = std::ranges::find(sources_, source) != sources_.end();
      if (!alive || !std::exchange(source->polled_, false)) continue;
      const PollList list(polled_, source->start_);
      source->after_(list);
    }
  }

  void wait(std::optional<int64_t> timeout_ns) {
    // Held to the end of the function, so other threads can take the lock during the whole wait.
    const BigLockRelease release;
    // Splits the nanoseconds: 2,500,000,000 becomes 2 s and 500,000,000 ns.
    const timespec timeout{.tv_sec = timeout_ns.value_or(0) / kNanosecondsPerSecond,
                           .tv_nsec = timeout_ns.value_or(0) % kNanosecondsPerSecond};
    // An interrupted wait is a turn in which no descriptor is ready.
    ppoll(polled_.data(), polled_.size(), timeout_ns ? &timeout : nullptr, nullptr);
    eventfd_t wakes = 0;
    // One read resets the counter, however many wakes were added to it. Without it the descriptor
    // would stay readable and no later turn would wait.
    if (polled_.back().revents != 0) eventfd_read(wake_fd_, &wakes);
  }

  // Watches are found again by serial because any of them may be gone since the wait began.
  void run_watches() {
    for (size_t i = 0; i < polled_serials_.size(); ++i) {
      const auto found = watches_.find(polled_serials_[i]);
      if (polled_[i].revents == 0 || found == watches_.end()) continue;
      // Copied, because the callback may destroy its own watch and with it the stored function.
      const auto callback = found->second->callback_;
      callback(polled_[i].revents);
    }
  }

  void run_bottom_halves() {
    for (BottomHalf* work : std::vector(bottom_halves_)) {
      const bool alive = std::ranges::find(bottom_halves_, work) != bottom_halves_.end();
      // The flag is cleared before the call, so work that schedules itself again from its callback
      // runs once more at the next turn.
      if (alive && work->scheduled_.exchange(false)) work->callback_();
    }
  }

  const int wake_fd_;
  std::vector<BottomHalf*> bottom_halves_;
  std::map<uint64_t, FdWatch*> watches_;
  std::vector<PollSource*> sources_;
  uint64_t last_serial_ = 0;
  std::vector<pollfd> polled_;
  std::vector<uint64_t> polled_serials_;
};

void main_loop_wait(std::optional<int64_t> timeout_ns) {
  const BigLockGuard guard;
  MainLoop::instance().turn(timeout_ns);
}

void main_loop_wake() { MainLoop::instance().wake(); }

BottomHalf::BottomHalf(std::function<void()> callback) : callback_(std::move(callback)) {
  const BigLockGuard guard;
  MainLoop::instance().add(*this);
}

BottomHalf::~BottomHalf() {
  const BigLockGuard guard;
  MainLoop::instance().remove(*this);
}

void BottomHalf::schedule() {
  // Only the call that sets the flag wakes the loop; later ones find the work already pending.
  if (!scheduled_.exchange(true)) main_loop_wake();
}

FdWatch::FdWatch(int fd, short events, std::function<void(short)> callback)
    : fd_(fd), events_(events), callback_(std::move(callback)) {
  const BigLockGuard guard;
  MainLoop::instance().add(*this);
  // A wait in progress uses an array built without this descriptor.
  main_loop_wake();
}

FdWatch::~FdWatch() {
  const BigLockGuard guard;
  MainLoop::instance().remove(*this);
  // A wait in progress keeps the descriptor's file open, and so hides its closing from the peer.
  main_loop_wake();
}

void FdWatch::set_events(short events) {
  if (std::exchange(events_, events) != events) main_loop_wake();
}

int PollList::add(int fd, short events) {
  polled_.push_back({.fd = fd, .events = events});
  // With a start of 3 and five entries after the push, the index is 1.
  return static_cast<int>(polled_.size() - start_ - 1);
}

short PollList::revents(int index) const {
  const size_t at = start_ + static_cast<size_t>(index);
  // A negative index, or one past the end of the array, reads as no events.
  return index >= 0 && at < polled_.size() ? polled_[at].revents : 0;
}

PollSource::PollSource(std::function<void(PollList&, std::optional<int64_t>&)> before,
                       std::function<void(const PollList&)> after)
    : before_(std::move(before)), after_(std::move(after)) {
  const BigLockGuard guard;
  MainLoop::instance().add(*this);
  main_loop_wake();
}

PollSource::~PollSource() {
  const BigLockGuard guard;
  MainLoop::instance().remove(*this);
  main_loop_wake();
}

}  // namespace tormel::engine
