#pragma once

#include <condition_variable>
#include <optional>

#include "engine/platform/cpu.h"
#include "engine/platform/host_thread.h"

namespace tormel::engine {

// The host thread of one processor, which must outlive it. It starts paused.
class CpuThread {
 public:
  explicit CpuThread(Cpu& cpu);
  ~CpuThread();

  Cpu& cpu() const { return cpu_; }
  pid_t thread_id() const { return thread_->id(); }

  void resume();
  // Returns once the processor has left `exec`; the big lock is given up while waiting.
  void pause();

 private:
  void run();

  Cpu& cpu_;
  // Guarded by the big lock.
  bool paused_ = true;
  bool executing_ = false;
  bool ending_ = false;
  std::condition_variable left_exec_;
  std::optional<HostThread> thread_;
};

}  // namespace tormel::engine
