/*
 * Runs a processor's `exec` in a loop on its own host thread, holding the big lock except while
 * inside `exec` or waiting. Other threads change the flags under that lock and kick the processor,
 * and the loop looks at them again after every wake.
 */
#include "engine/platform/cpu_thread.h"

#include <mutex>

#include "engine/platform/big_lock.h"

namespace tormel::engine {

CpuThread::CpuThread(Cpu& cpu) : cpu_(cpu) {
  cpu_.on_thread_ = true;
  thread_.emplace(fmt::format("CPU {}/TCG", cpu.cpu_index()), [this](auto) { run(); });
}

CpuThread::~CpuThread() {
  const BigLockGuard guard;
  ending_ = true;
  cpu_.kick();
  // The thread needs the big lock to see `ending_` and leave `run`.
  const BigLockRelease release;
  thread_.reset();
  cpu_.on_thread_ = false;
}

void CpuThread::resume() {
  const BigLockGuard guard;
  paused_ = false;
  cpu_.kick();
}

void CpuThread::pause() {
  const BigLockGuard guard;
  paused_ = true;
  while (executing_) {
    cpu_.kick();
    big_lock_wait(left_exec_);
  }
}

void CpuThread::run() {
  const BigLockGuard guard;
  while (!ending_) {
    if (paused_ || (cpu_.halted() && !cpu_.has_work())) {
      big_lock_wait(cpu_.kicked_);
      continue;
    }
    {
      const std::lock_guard lock(cpu_.sleep_mutex_);
      cpu_.halted_ = false;
    }
    cpu_.clear_exit_request();
    executing_ = true;
    {
      const BigLockRelease release;
      cpu_.exec();
    }
    executing_ = false;
    left_exec_.notify_all();
  }
}

}  // namespace tormel::engine
