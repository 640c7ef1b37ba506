#include "engine/platform/cpu.h"

#include "engine/platform/big_lock.h"

namespace tormel::engine {

void Cpu::set_halted(bool halted) {
  if (halted_.exchange(halted) != halted) kick();
}

void Cpu::interrupt(uint32_t bits) {
  interrupt_request_ |= bits;
  kick();
}

void Cpu::request(uint32_t bits) {
  interrupt_request_ |= bits;
  if (halted()) kick();
}

void Cpu::kick() {
  // The thread decides to sleep under the lock, so the notification cannot fall in between.
  const BigLockGuard guard;
  exit_request_ = true;
  kicked_.notify_one();
}

}  // namespace tormel::engine
