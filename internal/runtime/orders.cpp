/*
 * Carries out orders on an existing Execution Space: run or reset its engine, lock or unlock it,
 * and pass on commands for a migration. Load and reset are lambdas handed to WithMonitor, which
 * runs them on the monitor, then records and publishes the state that follows. Lock and Unlock
 * change the stored definition and need no engine. An Audit takes the outcome, and TRY leaves at
 * the first error.
 */
#include "internal/runtime/audit.h"
#include "internal/runtime/best_effort.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/move_gate.h"
#include "pkg/base/json.h"

namespace tormel::runtime {

Status Manager::WithMonitor(const Context& ctx, const std::string& actor, const std::string& action,
                            const std::string& id, const Order& order) {
  // Held to the end, so the definition read below cannot be changed by Lock or Unlock for the same
  // id while the order runs.
  std::lock_guard lock(LockFor(id));
  const Audit audit(stores_.audit, actor, action, id);
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  auto [monitor, record] = TRY(audit.RefusedIf(engines_.Monitor(ctx, id)));
  TRY(audit.FailureIf(order(engines_.CommandContext(ctx), *monitor, space)));

  record.Observed = engines_.ObserveVia(ctx, *monitor);
  record.LastError.clear();
  // The engine has already obeyed, so a failed write is noted and does not fail the order. The
  // fresh Context keeps a caller who has gone away from stopping the write.
  BestEffort(log_, id).Note("recording the observed state",
                            stores_.runtimes.PutRuntime(Context(), record));
  audit.Success("");
  Publish(space, record.Observed, action);
  return {};
}

Status Manager::SystemLoad(const Context& ctx, const std::string& actor, const std::string& id) {
  auto load = [this](const Context& bounded, qmp::Monitor& monitor,
                     const domain::ExecutionSpace& space) -> Status {
    TRY(space.Locked("load it"));
    // A Node that cannot be read does not end the load here: ConsoleWaitSatisfied gets a null
    // pointer and decides.
    const Result<domain::Node> node = stores_.nodes.GetNode(bounded, space.NodeID);
    TRY(ConsoleWaitSatisfied(space, node.ok() ? &*node : nullptr));
    // What to load from has been on the engine's command line since its start.
    return qmp::Cont(bounded, monitor);
  };
  return WithMonitor(ctx, actor, "system-load", id, load);
}

Status Manager::Reset(const Context& ctx, const std::string& actor, const std::string& id) {
  return WithMonitor(ctx, actor, "reset", id,
                     [](const Context& bounded, qmp::Monitor& monitor, const auto&) {
                       return qmp::SystemReset(bounded, monitor);
                     });
}

Status Manager::Lock(const Context& ctx, const std::string& actor, const std::string& id,
                     domain::Lock lock) {
  // Checked before the mutex is taken and the Audit is made, so an invalid reason touches neither.
  TRY(domain::ValidateLock(lock.Reason, lock.Detail));
  std::lock_guard guard(LockFor(id));
  if (lock.Since.IsZero()) lock.Since = Time::Now();
  const Audit audit(stores_.audit, actor, "lock", id);
  TRY(audit.RefusedIf(stores_.definitions.SetLock(ctx, id, lock)));
  audit.Success(lock.Detail.empty() ? lock.Reason : lock.Reason + ": " + lock.Detail);
  return {};
}

Status Manager::Unlock(const Context& ctx, const std::string& actor, const std::string& id,
                       const std::string& holder, bool as_administrator) {
  std::lock_guard guard(LockFor(id));
  const Audit audit(stores_.audit, actor, "unlock", id);
  TRY(audit.RefusedIf(stores_.definitions.ClearLock(ctx, id, holder, as_administrator)));
  audit.Success(as_administrator ? "lifted as an administrator" : "");
  return {};
}

Result<json::Value> Manager::MigrationQMP(const Context& ctx, const std::string& actor,
                                          const std::string& id, const std::string& command,
                                          const json::Value& arguments) {
  const Audit audit(stores_.audit, actor, "migration-qmp", id);
  // The check runs before the monitor is opened, so a refused command does not reach the engine.
  const Status allowed =
      audit.RefusedIf(CheckMoveOrder(layout_.MigrationDir(id), command, arguments));
  if (!allowed.ok()) return Errorf("{}: {}", ErrNotAMoveOrder, allowed.error().message());

  const EngineConnection engine = TRY(engines_.Monitor(ctx, id));
  json::Value result;
  const Status executed =
      engine.monitor->Execute(ctx, command, arguments.empty() ? nullptr : &arguments, &result);
  if (!executed.ok()) {
    audit.Failure(command + ": " + executed.error().message());
    return executed.error();
  }
  // Successful queries leave no success entry; a failed one is still recorded above.
  if (!command.starts_with("query-")) audit.Success(command);
  return result;
}

}  // namespace tormel::runtime
