#include "internal/runtime/manager.h"

namespace tormel::runtime {

Result<domain::ExecutionSpace> Manager::UpdateExecutionSpace(
    const Context& ctx, const std::string& id,
    const std::function<Result<domain::ExecutionSpace>(const domain::ExecutionSpace&)>& edit) {
  std::lock_guard lock(LockFor(id));
  // Read again under the mutex: a deletion or an activation may have come between the caller's
  // read and this one, and what they left is what the edit starts from.
  const domain::ExecutionSpace stored = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  TRY(stored.Locked("change its definition"));
  domain::ExecutionSpace space = TRY(edit(stored));
  space.ID = stored.ID;
  space.NodeID = stored.NodeID;
  space.DesiredState = stored.DesiredState;
  space.Lock = stored.Lock;
  TRY(stores_.definitions.PutExecutionSpace(ctx, space));
  return space;
}

}  // namespace tormel::runtime
