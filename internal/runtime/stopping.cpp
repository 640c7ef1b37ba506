#include <algorithm>
#include <thread>

#include "internal/runtime/audit.h"
#include "internal/runtime/best_effort.h"
#include "internal/runtime/manager.h"
#include "pkg/base/thread.h"

namespace tormel::runtime {
namespace {

// How long an engine has to quit by itself before it is killed.
constexpr Duration kQuitGrace = 5s;

}  // namespace

Status Manager::Shutdown(const Context& ctx, const std::string& actor, const std::string& id) {
  std::lock_guard lock(LockFor(id));
  return ShutdownLocked(ctx, actor, id);
}

Status Manager::ShutdownLocked(const Context& ctx, const std::string& actor,
                               const std::string& id) {
  const Audit audit(stores_.audit, actor, "shutdown", id);
  EngineConnection engine = TRY(audit.RefusedIf(engines_.Monitor(ctx, id)));
  TRY(audit.FailureIf(qmp::SystemPowerdown(engines_.CommandContext(ctx), *engine.monitor)));
  engine.monitor.reset();
  TRY(audit.FailureIf(WaitForExit(ctx, engine.record, config_.ShutdownTimeout)));
  FinishStopLocked(engine.record);
  audit.Success("guest shut down");
  PublishStop(id, "shutdown");
  return {};
}

Status Manager::ForceStop(const Context& ctx, const std::string& actor, const std::string& id,
                          bool force) {
  if (!force) {
    Audit(stores_.audit, actor, "force-stop", id).Refused("not acknowledged");
    return Errorf(
        "{}: a forced stop of {} discards unwritten guest data; set force=true to confirm",
        ErrNeedsConfirmation, id);
  }
  std::lock_guard lock(LockFor(id));
  return ForceStopLocked(ctx, actor, id);
}

Status Manager::ForceStopLocked(const Context& ctx, const std::string& actor,
                                const std::string& id) {
  const Audit audit(stores_.audit, actor, "force-stop", id);
  const domain::Runtime record = TRY(audit.RefusedIf(stores_.runtimes.GetRuntime(ctx, id)));
  // An engine that cannot be reached is simply not asked.
  if (Result<EngineConnection> engine = engines_.Monitor(ctx, id); engine.ok()) {
    // An engine may end before its answer is out; the wait below is what counts.
    if (const Status asked = qmp::Quit(engines_.CommandContext(ctx), *engine->monitor);
        !asked.ok()) {
      log_.Info("the engine did not answer quit", "execution_space_id", id, "error", asked.error());
    }
  }
  if (!WaitForExit(ctx, record, kQuitGrace).ok()) TRY(audit.FailureIf(KillEngine(record)));
  FinishStopLocked(record);
  audit.Success("Execution Space stopped without guest cooperation; unwritten data discarded");
  PublishStop(id, "force-stopped");
  return {};
}

// The engine is gone, so this takes no context: every step is made whatever became of the caller
// or of the step before. Reconcile repairs what fails.
//
// `record` was read when the stop began, which may be the whole shutdown timeout ago. The row is
// read again: what status reads stored meanwhile stays, a row deleted with its definition stays
// deleted, and a row that names another process is not this stop's to clear.
void Manager::FinishStopLocked(const domain::Runtime& record) {
  const std::string& id = record.ExecutionSpaceID;
  consoles_.StopConsoleTap(id);
  balancer_.forget(id);
  const BestEffort step(log_, id);
  step.Retried("releasing the activation claim",
               [&] { return stores_.claims.ReleaseActivation(Context(), id); });

  const Result<domain::Runtime> stored = stores_.runtimes.GetRuntime(Context(), id);
  if (stored.Is(store::ErrNotFound)) return;
  if (!stored.ok()) return step.Note("reading the record of the stop", stored);
  if (stored->PID != record.PID || stored->StartTicks != record.StartTicks) return;
  // Writes nothing if the row changed again since it was read.
  step.Note("recording the stop",
            stores_.runtimes.PutRuntimeIf(Context(), *stored,
                                          WithoutProcess(*stored, domain::kObservedInactive)));
}

void Manager::PublishStop(const std::string& id, const std::string& reason) {
  if (const auto space = stores_.definitions.GetExecutionSpace(Context(), id); space.ok()) {
    Publish(*space, domain::kObservedInactive, reason);
  }
}

Status Manager::Deactivate(const Context& ctx, const std::string& actor, const std::string& id,
                           bool force) {
  // The wish is recorded at once, however long the mutex takes, and again under the mutex, since an
  // activation may have overwritten it in between.
  TRY(stores_.definitions.SetDesiredState(ctx, id, domain::kDesiredInactive));
  std::lock_guard lock(LockFor(id));
  TRY(stores_.definitions.SetDesiredState(ctx, id, domain::kDesiredInactive));

  if (TRY(engines_.LiveRuntimeByID(ctx, id)).live) {
    return force ? ForceStopLocked(ctx, actor, id) : ShutdownLocked(ctx, actor, id);
  }
  BestEffort(log_, id).Retried("releasing the activation claim",
                               [&] { return stores_.claims.ReleaseActivation(ctx, id); });
  Audit(stores_.audit, actor, "deactivate", id).Success("already stopped");
  return {};
}

Result<DrainReport> Manager::Drain(const Context& ctx, const std::string& actor, bool force) {
  std::vector<domain::ExecutionSpace> running = TRY(LocalExecutionSpaces(ctx));
  std::erase_if(running, [&](const auto& space) { return !engines_.IsRunning(ctx, space.ID); });
  // Under an ended context nothing looks as if it ran, and the caller would power the host off.
  TRY(ctx.Check());
  std::ranges::sort(running, {}, &domain::ExecutionSpace::Name);

  DrainReport report{.At = Time::Now()};
  report.Outcomes.resize(running.size());
  std::vector<std::jthread> stoppers;
  for (size_t i = 0; i < running.size(); ++i) {
    auto stop = [&, i] { report.Outcomes[i] = DrainOne(ctx, actor, running[i], force); };
    Result<std::jthread> stopper = StartThread(stop);
    if (stopper.ok()) {
      stoppers.push_back(std::move(*stopper));
      continue;
    }
    // Without a thread of its own it is stopped in turn, which only takes longer.
    log_.Warn("stopping in turn", "execution_space_id", running[i].ID, "error", stopper.error());
    stop();
  }
  for (std::jthread& stopper : stoppers) stopper.join();
  report.Remaining = std::ranges::count(report.Outcomes, kDrainStillRunning, &DrainOutcome::Result);
  return report;
}

DrainOutcome Manager::DrainOne(const Context& ctx, const std::string& actor,
                               const domain::ExecutionSpace& space, bool force) {
  auto outcome = [&](const DrainResult& result, std::string detail) {
    return DrainOutcome{space.ID, space.Name, result, std::move(detail)};
  };
  const Status shut_down = Shutdown(ctx, actor, space.ID);
  // It may also have ended since it was listed, say by the stop that this one waited behind.
  if (shut_down.ok() || shut_down.Is(ErrNotActive)) return outcome(kDrainShutDown, "");
  if (!force) return outcome(kDrainStillRunning, shut_down.error().message());
  const Status stopped = ForceStop(ctx, actor, space.ID, /*force=*/true);
  if (!stopped.ok()) return outcome(kDrainStillRunning, stopped.error().message());
  return outcome(kDrainForceStopped, "the guest did not shut down: " + shut_down.error().message());
}

}  // namespace tormel::runtime
