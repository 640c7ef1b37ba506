/*
 * Keeps one row for each Execution Space with its process, its observed state and the definition
 * last applied. PutRuntime writes whatever is stored, while PutRuntimeIf first checks that the
 * stored process is the one the caller saw. Both use the same upsert, which does not name
 * applied_spec, so rewriting a row leaves the applied definition in place.
 */
#include "internal/store/runtime_store.h"

#include "pkg/base/json_form.h"

namespace tormel::store {
namespace {

using domain::Runtime;

// Every poll rewrites the row, so the time of the last change of state is kept apart.
constexpr std::string_view kUpsertRuntime = R"sql(
INSERT INTO runtimes (execution_space_id, qmp_socket, console_socket, pid, start_ticks,
                      instance_token, observed_state, last_error, loaded_from_medium, updated_at,
                      state_changed_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT (execution_space_id) DO UPDATE SET
  qmp_socket = excluded.qmp_socket, console_socket = excluded.console_socket, pid = excluded.pid,
  start_ticks = excluded.start_ticks, instance_token = excluded.instance_token,
  observed_state = excluded.observed_state, last_error = excluded.last_error,
  loaded_from_medium = excluded.loaded_from_medium, updated_at = excluded.updated_at,
  state_changed_at = iif(observed_state IS excluded.observed_state,
                         state_changed_at, excluded.state_changed_at))sql";

// The columns must stay in the order in which ReadRuntime scans them.
constexpr std::string_view kSelectRuntime = R"sql(
SELECT execution_space_id, qmp_socket, console_socket, pid, start_ticks, instance_token,
       observed_state, last_error, loaded_from_medium, state_changed_at
FROM runtimes WHERE execution_space_id = ?)sql";

Status WriteRuntime(Connection& db, const Runtime& runtime) {
  // One time serves both columns, so a new row starts with them equal. On an update the second
  // counts only if the state differs: a state first seen at 10:00 and polled again at 10:05 keeps
  // 10:00, and another state at 10:10 sets 10:10. The StateChangedAt of the given Runtime is not
  // used.
  std::string now = NowRFC3339();
  return db.Exec(kUpsertRuntime,
                 {runtime.ExecutionSpaceID, runtime.QMPSocket, runtime.ConsoleSocket, runtime.PID,
                  runtime.StartTicks, runtime.InstanceToken, runtime.Observed, runtime.LastError,
                  runtime.LoadedFromMedium, now, now});
}

Result<Runtime> ReadRuntime(Connection& db, std::string_view id) {
  return db.Get<Runtime>(kSelectRuntime, {id}, [](const Row& row, Runtime& runtime) {
    return row.Scan(runtime.ExecutionSpaceID, runtime.QMPSocket, runtime.ConsoleSocket, runtime.PID,
                    runtime.StartTicks, runtime.InstanceToken, runtime.Observed, runtime.LastError,
                    runtime.LoadedFromMedium, runtime.StateChangedAt);
  });
}

// The system can reuse a PID, so PID 500 with start ticks 100 and PID 500 with start ticks 900 are
// different processes. The observed state takes no part.
bool SameProcess(const Runtime& a, const Runtime& b) {
  return a.PID == b.PID && a.StartTicks == b.StartTicks && a.InstanceToken == b.InstanceToken;
}

}  // namespace

Status RuntimeStore::PutRuntime(const Context& ctx, const Runtime& runtime) const {
  return database_->With(ctx, [&](Connection& db) { return WriteRuntime(db, runtime); });
}

Result<Runtime> RuntimeStore::GetRuntime(const Context& ctx, std::string_view id) const {
  return database_->With(ctx, [&](Connection& db) { return ReadRuntime(db, id); });
}

Result<bool> RuntimeStore::PutRuntimeIf(const Context& ctx, const Runtime& seen,
                                        const Runtime& next) const {
  // The check and the write share a transaction; otherwise another writer could store a new
  // process between them.
  return database_->InTx(ctx, [&](Connection& db) -> Result<bool> {
    std::optional<Runtime> stored = TRY(IfFound(ReadRuntime(db, next.ExecutionSpaceID)));
    // A missing row counts as a default Runtime, so a caller that saw no row passes Runtime() as
    // `seen`. A mismatch is no error: it returns false and writes nothing.
    if (!SameProcess(stored.value_or(Runtime()), seen)) return false;
    TRY(WriteRuntime(db, next));
    return true;
  });
}

Status RuntimeStore::SetAppliedDefinition(const Context& ctx,
                                          const domain::ExecutionSpace& definition) const {
  // Needs an existing row: without one the UPDATE matches nothing and the definition is not kept.
  return database_->Exec(ctx, "UPDATE runtimes SET applied_spec = ? WHERE execution_space_id = ?",
                         {json::Encode(definition), definition.ID});
}

Result<std::optional<domain::ExecutionSpace>> RuntimeStore::GetAppliedDefinition(
    const Context& ctx, std::string_view id) const {
  auto text = TRY(IfFound(database_->Get<std::string>(
      ctx, "SELECT applied_spec FROM runtimes WHERE execution_space_id = ?", {id})));
  if (!text) return std::nullopt;
  // Text that cannot be decoded counts as no applied definition, the same answer as for a missing
  // row. A failing query is still reported, by the TRY above.
  return json::Decode<std::optional<domain::ExecutionSpace>>(*text).value_or(std::nullopt);
}

}  // namespace tormel::store
