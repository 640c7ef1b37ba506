/*
 * Turns stored runtime records into checked facts and connections. A record alone proves nothing,
 * because its process may have ended, so PID and start ticks are compared with the process table
 * first. Monitor then dials the QMP socket and asks for the instance token before it hands out a
 * connection. WaitForMonitor serves a starting engine and leaves that token check to its caller,
 * through Presents. The free functions work on a record alone and end an engine or wait for its
 * end.
 */
#include "internal/runtime/engines.h"

#include <algorithm>
#include <csignal>

#include "internal/launcher/launcher.h"
#include "internal/qmp/operations.h"
#include "internal/runtime/process_identity.h"

namespace tormel::runtime {
namespace {

constexpr Duration kKillTimeout = 10s;

// An engine is usually up within milliseconds. Pausing for a fraction of the time waited so far
// adds little to a quick start and costs little during a slow one.
Duration PauseAfter(Duration waited) { return std::clamp<Duration>(waited / 8, 200us, 100ms); }

}  // namespace

// Three outcomes stay apart: no record at all, a record whose engine has ended (live is false),
// and an error when the store or the process check fails. DeleteExecutionSpace relies on the
// difference between the first two.
Result<LiveRuntime> Engines::LiveRuntimeByID(const Context& ctx, const std::string& id) const {
  Result<domain::Runtime> stored = runtimes_.GetRuntime(ctx, id);
  if (stored.Is(store::ErrNotFound)) return LiveRuntime{};
  domain::Runtime record = TRY(std::move(stored));
  const bool live = TRY(Owned(record.PID, record.StartTicks));
  return LiveRuntime{std::move(record), live};
}

bool Engines::IsRunning(const Context& ctx, const std::string& id) const {
  return LiveRuntimeByID(ctx, id).value_or({}).live;
}

Result<EngineConnection> Engines::Monitor(const Context& ctx, const std::string& id) const {
  domain::Runtime record = TRY(runtimes_.GetRuntime(ctx, id));
  if (!TRY(Owned(record.PID, record.StartTicks))) return Errorf("{}: {}", ErrNotActive, id);
  std::unique_ptr<qmp::Monitor> monitor = TRY(dialer_->Dial(ctx, record.QMPSocket));
  // The process check above shows only that the recorded engine lives, not that it is the one
  // answering on this socket path. The token settles that.
  if (!TRY(Presents(ctx, *monitor, record.InstanceToken))) {
    return Errorf("{}: {} is answered by a process that is not ours", ErrNotOwned,
                  record.QMPSocket);
  }
  return EngineConnection{std::move(monitor), std::move(record)};
}

Result<std::unique_ptr<qmp::Monitor>> Engines::WaitForMonitor(const Context& ctx,
                                                              const domain::Runtime& record,
                                                              Duration timeout,
                                                              const std::string& log_path) const {
  const Context::Clock::time_point start = Context::Clock::now();
  for (;;) {
    // Checked before each dial, so that an engine that died early is reported at once instead of
    // after the whole timeout. A check that fails counts as an exit.
    if (!Owned(record.PID, record.StartTicks).value_or(false)) {
      return Errorf("Execution Space exited during startup; see {}", log_path);
    }
    Result<std::unique_ptr<qmp::Monitor>> monitor = dialer_->Dial(ctx, record.QMPSocket);
    if (monitor.ok()) return monitor;
    const Duration waited = Context::Clock::now() - start;
    // The time is compared only after a failed dial, so even a zero timeout allows one attempt.
    if (waited >= timeout) {
      return Errorf("Execution Space did not answer QMP within {} (last error: {}; see {})",
                    FormatDuration(timeout), monitor.error().message(), log_path);
    }
    // After 8 ms the pause is 1 ms; below 1.6 ms it stays at 200 us, and from 800 ms on at 100 ms.
    // A sleep that fails ends the wait with its error.
    TRY(ctx.Sleep(PauseAfter(waited)));
  }
}

Result<bool> Engines::Presents(const Context& ctx, qmp::Monitor& monitor,
                               const std::string& token) const {
  return qmp::VerifyInstanceToken(CommandContext(ctx), monitor, launcher::InstanceObjectID(token));
}

domain::ObservedState Engines::ObserveVia(const Context& ctx, qmp::Monitor& monitor) const {
  const Result<qmp::StatusInfo> status = qmp::QueryStatus(CommandContext(ctx), monitor);
  return status.ok() ? qmp::ObservedFromStatus(status->Status) : domain::kObservedUnknown;
}

Status WaitForExit(const Context& ctx, const domain::Runtime& record, Duration timeout) {
  const Status gone = WaitUntilGone(ctx.WithTimeout(timeout), record.PID, record.StartTicks);
  // Only the limit set here gets the message below. When the caller's own context is over, its
  // error is passed on unchanged.
  if (!gone.Is(ErrDeadlineExceeded) || ctx.Done()) return gone;
  return Errorf("Execution Space {} did not exit within {}", record.ExecutionSpaceID,
                FormatDuration(timeout));
}

Status KillEngine(const domain::Runtime& record) {
  const Status signalled = Signal(record.PID, record.StartTicks, SIGKILL);
  // The PID no longer belongs to the recorded process, so there is nothing left to kill or to wait
  // for.
  if (signalled.Is(ErrNotOwned)) return {};
  TRY(signalled);
  // Not on a caller's context: the kill cannot be taken back, so its outcome has to be known.
  return WaitForExit(Context(), record, kKillTimeout);
}

// Works on its own copy. Fields not cleared here, such as the socket path, keep their values.
domain::Runtime WithoutProcess(domain::Runtime record, const domain::ObservedState& observed) {
  record.PID = 0;
  record.StartTicks = 0;
  record.InstanceToken.clear();
  record.Observed = observed;
  return record;
}

}  // namespace tormel::runtime
