#include <filesystem>

#include "internal/runtime/best_effort.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/retired_profiles.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// The record of an engine that was found gone.
domain::Runtime Vanished(const domain::Runtime& record) {
  domain::Runtime ended = WithoutProcess(record, domain::kObservedInactive);
  if (record.LoadedFromMedium) {
    // Such an engine ends where it would reboot: the installation is finished.
    ended.LastError.clear();
  } else if (domain::IsUp(record.Observed) || record.Observed == domain::kObservedStarting) {
    ended.Observed = domain::kObservedFailed;
    ended.LastError = "process disappeared while TORMEL was not watching";
  }
  return ended;
}

}  // namespace

Result<ReconcileReport> Manager::Reconcile(const Context& ctx, const std::string& actor, bool act) {
  const std::vector<domain::ExecutionSpace> spaces = TRY(LocalExecutionSpaces(ctx));
  const std::map<std::string, std::string> claims = TRY(stores_.claims.ListActivations(ctx));
  ReconcileReport report{.At = Time::Now()};
  for (const domain::ExecutionSpace& space : spaces) {
    std::optional<std::string> claim;
    if (claims.contains(space.ID)) claim = claims.at(space.ID);
    ReconcileFinding finding{space.ID, space.Name, space.DesiredState};
    if (const Status done = ReconcileOne(ctx, actor, act, claim, finding); !done.ok()) {
      finding.Error = done.error().message();
    }
    report.Findings.push_back(std::move(finding));
  }
  return report;
}

// `claim` is the token of the claim that existed when the pass began. An engine that cannot be
// checked is left alone: taking it for gone would let a second one start on the same disks.
Status Manager::ReconcileOne(const Context& ctx, const std::string& actor, bool act,
                             const std::optional<std::string>& claim, ReconcileFinding& finding) {
  const std::string& id = finding.ExecutionSpaceID;
  LiveRuntime engine = TRY(engines_.LiveRuntimeByID(ctx, id));
  // Halfway through an activation or a stop, claim and process disagree too. Only under the mutex
  // is a disagreement something to repair.
  std::unique_lock lock(LockFor(id), std::defer_lock);
  if (!engine.live || !claim) {
    lock.lock();
    engine = TRY(engines_.LiveRuntimeByID(ctx, id));
  }

  if (engine.live) {
    const std::string& token = engine.record->InstanceToken;
    if (!claim && !token.empty() && stores_.claims.ClaimActivation(ctx, id, token).ok()) {
      finding.Action = "reclaimed";
    }
    if (lock) lock.unlock();
    finding.Observed = domain::kObservedUnknown;
    finding.Observed = TRY(Query(ctx, id)).Runtime.Observed;
    return {};
  }

  RepairLocked(ctx, engine.record, claim, finding);
  if (!act) return {};
  // Read afresh: it may have been deactivated since the pass began.
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  if (space.DesiredState != domain::kDesiredActive) return {};
  finding.Action = "activation failed";
  TRY(ActivateLocked(ctx, actor, id, /*incoming=*/false));
  finding.Action = "activated";
  finding.Observed = domain::kObservedPaused;
  lock.unlock();

  const bool installed = engine.record && engine.record->LoadedFromMedium;
  if (!installed || !space.SystemLoad.Configured()) return {};
  finding.Action = "activated; loading what was installed failed";
  TRY(SystemLoad(ctx, actor, id));
  finding.Action = "activated and loaded what was installed";
  finding.Observed = domain::kObservedRunning;
  return {};
}

// What fails here, the next pass tries again.
void Manager::RepairLocked(const Context& ctx, const std::optional<domain::Runtime>& record,
                           const std::optional<std::string>& claim, ReconcileFinding& finding) {
  const std::string& id = finding.ExecutionSpaceID;
  consoles_.StopConsoleTap(id);
  balancer_.forget(id);
  if (claim && stores_.claims.ReleaseActivationIf(ctx, id, *claim).value_or(false)) {
    finding.Action = "released stale claim";
  }
  if (record && (record->PID != 0 || record->Observed != domain::kObservedInactive)) {
    const domain::Runtime ended = Vanished(*record);
    BestEffort(log_, id).Note("recording the engine's end",
                              stores_.runtimes.PutRuntimeIf(ctx, *record, ended));
    finding.Observed = ended.Observed;
  }
}

Status Manager::Autostart(const Context& ctx, const std::string& actor) {
  auto start = [&](const domain::ExecutionSpace& space) -> Status {
    const Result<LiveRuntime> engine = engines_.LiveRuntimeByID(ctx, space.ID);
    if (!engine.ok() || engine->live) return {};
    TRY(Activate(ctx, actor, space.ID));
    return space.SystemLoad.Configured() ? SystemLoad(ctx, actor, space.ID) : Status();
  };
  std::vector<std::string> failures;
  for (const domain::ExecutionSpace& space : TRY(LocalExecutionSpaces(ctx))) {
    if (!space.Autostart) continue;
    if (const Status started = start(space); !started.ok()) {
      failures.push_back(fmt::format("{}: {}", space.Name, started.error()));
    }
  }
  if (failures.empty()) return {};
  return Errorf("autostart incomplete: {}", FormatList(failures));
}

Result<std::vector<std::string>> Manager::RetireProfiles(const Context& ctx) {
  const auto profiles =
      TRY(stores_.retired_profiles.RetiredProfiles(ctx).Wrap("reading the profiles"));
  std::vector<std::string> paths = TRY(ExportProfiles(profiles, layout_.RetiredProfileDir()));
  TRY(stores_.retired_profiles.DropProfileTables(ctx));
  std::error_code failure;
  std::filesystem::remove_all(layout_.ProfileDir(), failure);
  if (failure) return Error::FromErrno(failure.value()).Wrap("removing the profile documents");
  return paths;
}

}  // namespace tormel::runtime
