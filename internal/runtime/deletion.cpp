#include "internal/runtime/manager.h"

namespace tormel::runtime {

Status Manager::DeleteExecutionSpace(
    const Context& ctx, const std::string& id,
    const std::function<Status(const domain::ExecutionSpace&)>& check) {
  std::lock_guard lock(LockFor(id));
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  // A failed guest may leave its engine running, holding the volumes: liveness decides, not the
  // observed state.
  const LiveRuntime engine = TRY(engines_.LiveRuntimeByID(ctx, id));
  if (engine.live) return Errorf("{}: {}", ErrStillActive, space.Name);
  // Under the mutex no activation is half done, so a claim beside a record of an ended engine is
  // stale. A claim without any record may belong to an engine that no record names yet.
  if (!engine.record) {
    const std::map<std::string, std::string> claims = TRY(stores_.claims.ListActivations(ctx));
    if (claims.contains(id)) return Errorf("{}: {} is claimed", ErrStillActive, space.Name);
  }
  TRY(space.Locked("delete it"));
  if (check) TRY(check(space));
  TRY(stores_.definitions.DeleteExecutionSpace(ctx, id));
  consoles_.StopConsoleTap(id);
  balancer_.forget(id);
  return {};
}

}  // namespace tormel::runtime
