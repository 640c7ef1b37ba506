#include "engine/platform/cpu.h"

#include <mutex>

#include "engine/platform/big_lock.h"

namespace tormel::engine {

void Cpu::set_halted(bool halted) {
  bool was;
  {
    const std::lock_guard lock(sleep_mutex_);
    was = halted_.exchange(halted);
  }
  if (was != halted) kick();
}

void Cpu::interrupt(uint32_t bits) {
  interrupt_request_ |= bits;
  kick();
}

void Cpu::request(uint32_t bits) {
  interrupt_request_ |= bits;
  // The processor stores `halted_` before it looks at the bits, and this looks at `halted_`
  // after it has raised them: one of the two sees the other.
  if (!halted_.load()) return;
  {
    const std::lock_guard lock(sleep_mutex_);
    if (asleep_) {
      woken_.notify_one();
      return;
    }
  }
  // Outside exec, or about to sleep there, where the kick makes it return.
  kick();
}

void Cpu::kick() {
  // The thread decides to sleep under the lock, so the notification cannot fall in between.
  const BigLockGuard guard;
  exit_request_ = true;
  kicked_.notify_one();
  // So does the sleep within exec under its own.
  const std::lock_guard lock(sleep_mutex_);
  woken_.notify_one();
}

bool Cpu::sleep_while_halted(const std::function<bool()>& may_run) {
  std::unique_lock lock(sleep_mutex_);
  if (on_thread_) {
    asleep_ = true;
    woken_.wait(lock, [this] { return exit_requested() || interrupt_request() != 0; });
    asleep_ = false;
  }
  if (!may_run() || !on_thread_ || exit_requested()) return false;
  halted_ = false;
  return true;
}

bool Cpu::asleep_in_exec() const {
  const std::lock_guard lock(sleep_mutex_);
  return asleep_;
}

bool Cpu::wake_if_has_work() {
  bool waking;
  {
    const std::lock_guard lock(sleep_mutex_);
    waking = halted();
    if (waking && !has_work()) return false;
  }
  request(kCpuInterruptHard);
  return waking;
}

}  // namespace tormel::engine
