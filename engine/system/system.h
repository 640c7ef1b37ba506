#pragma once

#include <list>
#include <optional>
#include <string_view>

#include "engine/platform/cpu_thread.h"
#include "engine/platform/qmp_server.h"
#include "engine/platform/system_request.h"
#include "engine/system/assembly.h"

namespace tormel::engine {

enum class RunState { kPrelaunch, kInMigrate, kRunning, kPaused, kGuestPanicked, kShutdown };

std::string_view run_state_name(RunState state);

// The realized machine as a whole: its run state, its processors' threads and the changes that
// QMP, signals and the guest ask for. Used by the main thread only, with the big lock held.
class System {
 public:
  System(const Assembly& assembly, const CommandLine& line, QmpServer& qmp);

  const Assembly& assembly() const { return assembly_; }
  Machine& machine() const { return machine_; }
  const std::list<CpuThread>& cpu_threads() const { return cpu_threads_; }
  RunState state() const { return state_; }

  // The reset at start-up; the machine then runs unless the command line says otherwise.
  bool start(EngineError& error);
  // Turns the main loop until the machine is shut down. False when it had to be given up.
  bool run(EngineError& error);

  bool resume(EngineError& error);
  void pause();
  // A running machine goes on running; any other is left as if it had never been started. With
  // -no-reboot the engine ends instead.
  bool reset(EngineError& error);
  // The same for the guest's request or another cause, which the events name.
  bool reset(ShutdownCause cause, EngineError& error);
  // The power button, which no guest here can see. A machine with no guest at work goes off at
  // once; any other when its guest has come to a stop.
  void power_down();

 private:
  bool reset_hardware(EngineError& error);
  void start_processors();
  void stop_processors();
  void handle_panic(const GuestPanic& panic);

  const Assembly& assembly_;
  Machine& machine_;
  QmpServer& qmp_;
  const bool autostart_;
  const bool no_reboot_;
  RunState state_;
  bool power_down_pending_ = false;
  std::optional<EngineError> failure_;
  std::list<CpuThread> cpu_threads_;
};

}  // namespace tormel::engine
