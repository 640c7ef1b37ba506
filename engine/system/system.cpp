/*
 * Takes the machine through its run states, from the reset at start-up to the shutdown that ends
 * the main loop. The loop in run takes waiting requests in a fixed order: shutdown first, then
 * reset, then a guest's panic. The other methods either change the state at once or leave a
 * shutdown request for the loop to find. They share the run state, the pending power-down and the
 * kept failure. Processors and the virtual clock start and stop together, and QMP events report
 * the changes.
 */
#include "engine/system/system.h"

#include <nlohmann/json.hpp>

#include "engine/platform/main_loop.h"
#include "engine/platform/timer.h"

namespace tormel::engine {
namespace {

std::string_view cause_name(ShutdownCause cause) {
  switch (cause) {
    case ShutdownCause::kGuestShutdown:
      return "guest-shutdown";
    case ShutdownCause::kPowerdown:
      return "host-qmp-system-powerdown";
    case ShutdownCause::kQmpQuit:
      return "host-qmp-quit";
    case ShutdownCause::kQmpSystemReset:
      return "host-qmp-system-reset";
    case ShutdownCause::kHostSignal:
      return "host-signal";
    case ShutdownCause::kGuestReset:
      return "guest-reset";
  }
  return "";
}

QmpValue describe(ShutdownCause cause) {
  const bool guest = cause == ShutdownCause::kGuestShutdown || cause == ShutdownCause::kGuestReset;
  return {{"guest", guest}, {"reason", cause_name(cause)}};
}

}  // namespace

std::string_view run_state_name(RunState state) {
  switch (state) {
    case RunState::kPrelaunch:
      return "prelaunch";
    case RunState::kInMigrate:
      return "inmigrate";
    case RunState::kRunning:
      return "running";
    case RunState::kPaused:
      return "paused";
    case RunState::kGuestPanicked:
      return "guest-panicked";
    case RunState::kShutdown:
      return "shutdown";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return "";
}

// An incoming migration excludes autostart, so start never calls resume in the kInMigrate state,
// where it would fail.
System::System(const Assembly& assembly, const CommandLine& line, QmpServer& qmp)
    : assembly_(assembly),
      machine_(assembly.machine()),
      qmp_(qmp),
      autostart_(!line.start_paused && !line.incoming),
      no_reboot_(line.no_reboot),
      state_(line.incoming ? RunState::kInMigrate : RunState::kPrelaunch) {
  for (const auto& cpu : machine_.cpus()) cpu_threads_.emplace_back(*cpu);
}

// The processors are resumed only after a successful reset; without autostart the state stays as
// the constructor set it.
bool System::start(EngineError& error) {
  return reset_hardware(error) && (!autostart_ || resume(error));
}

bool System::run(EngineError& error) {
  std::optional<ShutdownCause> cause;
  // A kept failure is tested before a request is taken. The loop therefore ends without a failure
  // only when cause holds a value, which the SHUTDOWN event below relies on.
  while (!failure_ && !(cause = take_shutdown_request())) {
    // A reset that the guest asked for goes before the panic of a processor that went on
    // behind the request: the reset ends that panic.
    if (const std::optional<ShutdownCause> reset_cause = take_reset_request()) {
      EngineError ignored;  // a failed reset is kept in failure_
      // With no_reboot_ set this only files a shutdown request, which the next turn of the loop
      // takes.
      reset(*reset_cause, ignored);
      continue;
    }
    // A failed load leaves its panic waiting until the machine is started.
    const auto panic = state_ == RunState::kRunning ? take_guest_panic() : std::nullopt;
    if (panic) {
      handle_panic(*panic);
    } else {
      main_loop_wait();
    }
  }
  stop_processors();
  state_ = RunState::kShutdown;
  if (failure_) {
    error = *failure_;
    return false;
  }
  qmp_.emit_event("SHUTDOWN", describe(*cause));
  return true;
}

// Resuming a running machine succeeds without a second RESUME event. A panicked one must be reset
// first, which takes it to kPrelaunch.
bool System::resume(EngineError& error) {
  if (state_ == RunState::kInMigrate) {
    return error.set("the machine awaits a migration, which is not supported by this engine");
  }
  if (state_ == RunState::kGuestPanicked) {
    return error.set("the guest has stopped in a disabled wait; reset the machine first");
  }
  if (state_ != RunState::kRunning) {
    state_ = RunState::kRunning;
    start_processors();
    qmp_.emit_event("RESUME");
  }
  return true;
}

void System::pause() {
  if (state_ != RunState::kRunning) return;
  stop_processors();
  state_ = RunState::kPaused;
  qmp_.emit_event("STOP");
}

bool System::reset(EngineError& error) { return reset(ShutdownCause::kQmpSystemReset, error); }

bool System::reset(ShutdownCause cause, EngineError& error) {
  if (no_reboot_) {
    // The cause is passed on unchanged, so the SHUTDOWN event still names the reset that led to
    // it.
    request_shutdown(cause);
    return true;
  }
  stop_processors();
  if (!reset_hardware(error)) {
    // Keeping the error makes run end and report it, even when the caller drops its own copy.
    failure_ = error;
    return false;
  }
  qmp_.emit_event("RESET", describe(cause));
  // The state was not changed while the processors stood still, so a running machine restarts here
  // without STOP or RESUME events. A paused or panicked one becomes kPrelaunch and waits for
  // resume.
  if (state_ == RunState::kRunning) {
    start_processors();
  } else if (state_ != RunState::kInMigrate) {
    state_ = RunState::kPrelaunch;
  }
  return true;
}

void System::power_down() {
  qmp_.emit_event("POWERDOWN");
  // A paused guest counts as at work because it can still be resumed and come to a stop by itself;
  // a panicked one does not, and the machine goes off at once.
  const bool guest_at_work =
      machine_.runs_guest_code() && (state_ == RunState::kRunning || state_ == RunState::kPaused);
  if (!guest_at_work) {
    request_shutdown(ShutdownCause::kPowerdown);
    return;
  }
  // Read by handle_panic, which then turns the guest's stop into a shutdown; a hardware reset
  // clears it.
  power_down_pending_ = true;
  if (machine_.request_guest_shutdown()) {
    error_report("powering off as soon as the guest stops; asked it to shut down");
  } else {
    error_report("powering off as soon as the guest stops; shut it down from its console");
  }
}

bool System::reset_hardware(EngineError& error) {
  // Drops a panic from before the reset. This comes first, so that one raised by the machine's
  // reset below is still waiting afterwards.
  take_guest_panic();
  power_down_pending_ = false;
  for (Device* device : assembly_.all<Device>()) device->reset();
  return machine_.reset(error);
}

// The clock runs before the first processor resumes; stop_processors keeps the reverse order.
void System::start_processors() {
  virtual_clock_set_running(true);
  for (CpuThread& thread : cpu_threads_) thread.resume();
}

void System::stop_processors() {
  for (CpuThread& thread : cpu_threads_) thread.pause();
  virtual_clock_set_running(false);
}

void System::handle_panic(const GuestPanic& panic) {
  error_report(fmt::format("guest stopped on processor {}: {}, PSW {:016x} {:016x}", panic.core,
                           panic.reason, panic.psw_mask, panic.psw_address));
  if (power_down_pending_) {
    // The processors are left alone here, since run stops them once it takes this request.
    request_shutdown(ShutdownCause::kPowerdown);
    return;
  }
  stop_processors();
  state_ = RunState::kGuestPanicked;
  const QmpValue info = {{"type", "s390"},
                         {"core", panic.core},
                         {"psw-mask", panic.psw_mask},
                         {"psw-addr", panic.psw_address},
                         {"reason", panic.reason}};
  qmp_.emit_event("GUEST_PANICKED", {{"action", "pause"}, {"info", info}});
}

}  // namespace tormel::engine
