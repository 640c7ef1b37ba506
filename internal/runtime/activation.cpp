/*
 * Starts Execution Spaces and works out how much of a Node's memory is held. Activate and
 * ActivateIncoming lock the id and share ActivateLocked, which admits the definition, stores the
 * desired state, claims the activation under a new token and only then spawns the engine. A failed
 * spawn gives the claim back; a successful one is recorded, audited and published. The memory
 * figures lead to a warning, not to a refusal.
 */
#include <algorithm>

#include "internal/launcher/launcher.h"
#include "internal/runtime/audit.h"
#include "internal/runtime/best_effort.h"
#include "internal/runtime/manager.h"
#include "pkg/base/random.h"
#include "pkg/domain/validate.h"

namespace tormel::runtime {
namespace {

std::string NewInstanceToken() {
  constexpr size_t kTokenBytes = 16;
  return RandomHex(kTokenBytes);
}

// Works on the definition as it is stored now, which may have been edited during the start.
Status ClearBootOnce(const store::DefinitionStore& definitions,
                     const domain::ExecutionSpace& applied) {
  if (applied.SystemLoad.BootOnce.empty()) return {};
  domain::ExecutionSpace stored = TRY(definitions.GetExecutionSpace(Context(), applied.ID));
  // A different value was stored during the start and is meant for a later one. If this start used
  // "a" and the definition now says "b", "b" stays.
  if (stored.SystemLoad.BootOnce != applied.SystemLoad.BootOnce) return {};
  stored.SystemLoad.BootOnce.clear();
  return definitions.PutExecutionSpace(Context(), stored);
}

}  // namespace

Result<domain::Runtime> Manager::Activate(const Context& ctx, const std::string& actor,
                                          const std::string& id) {
  // Held for the whole activation, so two starts of one id cannot interleave. ActivateLocked takes
  // no lock itself and relies on its callers for this.
  std::lock_guard lock(LockFor(id));
  return ActivateLocked(ctx, actor, id, /*incoming=*/false);
}

Result<domain::Runtime> Manager::ActivateIncoming(const Context& ctx, const std::string& actor,
                                                  const std::string& id) {
  std::lock_guard lock(LockFor(id));
  return ActivateLocked(ctx, actor, id, /*incoming=*/true);
}

Result<std::vector<std::string>> Manager::CommandLine(const domain::ExecutionSpace& space,
                                                      const domain::Node& node,
                                                      const std::string& token) const {
  return spawner_.CommandLine({space, node, token});
}

Result<domain::Runtime> Manager::ActivateLocked(const Context& ctx, const std::string& actor,
                                                const std::string& id, bool incoming) {
  const Audit audit(stores_.audit, actor, "activate", id);
  domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  TRY(audit.RefusedIf(space.Locked("activate it")));
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, space.NodeID));
  // Comes before anything is stored, so a start that is turned down leaves the desired state and
  // the claims as they were.
  TRY(Admit(ctx, actor, space, node));
  if (!config_.NetSwitchBinary.empty()) {
    TRY(audit.FailureIf(services_->EnsureInternalNetworks(ctx, actor, space)));
  }

  // Stored ahead of the claim and the spawn; if either fails, the desired state remains active.
  TRY(stores_.definitions.SetDesiredState(ctx, id, domain::kDesiredActive));
  // Keeps the local copy in step with the store, since it is what gets launched, recorded as
  // applied and published.
  space.DesiredState = domain::kDesiredActive;
  const EngineStart launch{space, node, NewInstanceToken(), incoming};
  // The claim must precede the spawn, so that no engine is started for an activation that the
  // store refuses. The engine is launched with the same token.
  TRY(audit.RefusedIf(stores_.claims.ClaimActivation(ctx, id, launch.token)));

  // From here on the store is kept true to the facts even when the caller has gone away.
  Result<SpawnedEngine> spawned = spawner_.Spawn(ctx, launch, actor);
  if (!spawned.ok()) {
    // Uses a fresh Context: if the caller's has ended, perhaps the very reason the spawn failed,
    // the claim must still be released.
    BestEffort(log_, id).Retried("releasing the activation claim",
                                 [&] { return stores_.claims.ReleaseActivation(Context(), id); });
    audit.Failure(spawned.error().message());
    return spawned.error();
  }
  // The engine is running by now, so trouble in here is logged and does not turn the activation
  // into a failure.
  RecordApplied(space);
  // A second Audit, because the first files everything under "activate", while an incoming start
  // that succeeds has an action name of its own.
  Audit(stores_.audit, actor, incoming ? "activate-incoming" : "activate", id)
      .Success(launcher::Quote(spawned->argv));
  Publish(space, spawned->record.Observed, "activated");
  return std::move(spawned->record);
}

Status Manager::Admit(const Context& ctx, const std::string& actor,
                      const domain::ExecutionSpace& space, const domain::Node& node) {
  const Audit audit(stores_.audit, actor, "activate", space.ID);
  TRY(audit.RefusedIf(domain::ValidateExecutionSpace(space, &node, &layout_, config_.Architectures)));

  // Overcommitting is allowed: it is logged and audited, and admission goes on.
  if (const std::string notice = OvercommitNotice(ctx, space, node); !notice.empty()) {
    log_.Warn("this Node is giving out more memory than it has", "execution_space", space.Name,
              "detail", notice);
    Audit(stores_.audit, actor, "activate-overcommitted", space.ID).Success(notice);
  }

  if (const LiveRuntime engine = TRY(engines_.LiveRuntimeByID(ctx, space.ID)); engine.live) {
    audit.Refused(store::ErrAlreadyActive.text());
    // Carries the live engine's record as detail and ErrAlreadyActive as its class, so a caller
    // can both recognize the case and see what is running.
    return Error::WithDetail(fmt::format("{}: {}", store::ErrAlreadyActive, space.Name),
                             *engine.record, {store::ErrAlreadyActive});
  }
  return audit.RefusedIf(CheckConsoleEndpoints(ctx, space, node, /*trial_listen=*/true));
}

void Manager::RecordApplied(const domain::ExecutionSpace& space) {
  auto warn = [&](std::string_view step, const Status& done) {
    if (!done.ok()) log_.Warn(step, "execution-space", space.Name, "error", done.error());
  };
  // The steps are independent, and the second runs even if the first fails. The local definition
  // keeps its BootOnce, so the applied record still shows the device this start used.
  warn("clearing the one-time load device", ClearBootOnce(stores_.definitions, space));
  warn("recording the applied definition", stores_.runtimes.SetAppliedDefinition(Context(), space));
}

Result<Headroom> Manager::MemoryHeadroom(const Context& ctx, const domain::Node& node,
                                         const std::string& left_out_id) const {
  Headroom headroom{.AllocatableBytes = node.TotalMemoryBytes};
  for (const domain::ExecutionSpace& space :
       TRY(stores_.definitions.ListExecutionSpaces(ctx, node.ID))) {
    // Only running spaces hold memory. The one being started is left out, or its need would be
    // counted twice.
    if (space.ID == left_out_id || !engines_.IsRunning(ctx, space.ID)) continue;
    headroom.HeldBytes += EffectiveMemory(space);
    headroom.Holders.push_back({space.Name, EffectiveMemory(space)});
  }
  // Largest holders first; the stable sort keeps equal ones in the order in which the store listed
  // them.
  std::ranges::stable_sort(headroom.Holders, std::greater(), &Holder::MemoryBytes);
  return headroom;
}

std::string Manager::OvercommitNotice(const Context& ctx, const domain::ExecutionSpace& space,
                                      const domain::Node& node) const {
  const uint64_t needed = EffectiveMemory(space);
  const Result<Headroom> headroom = MemoryHeadroom(ctx, node, space.ID);
  // Without figures there is no notice, as advice must not stop a start. An exact fit is fine:
  // with 4 GiB free, a need of 4 GiB passes silently and 5 GiB is reported.
  if (!headroom.ok() || headroom->Free() >= needed) return "";
  return OvercommitMessage(space.Name, needed, *headroom);
}

}  // namespace tormel::runtime
