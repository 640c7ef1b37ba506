#include "internal/store/database.h"
#include "internal/store/store.h"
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

constexpr std::string_view kSelectRuntime = R"sql(
SELECT execution_space_id, qmp_socket, console_socket, pid, start_ticks, instance_token,
       observed_state, last_error, loaded_from_medium, state_changed_at
FROM runtimes WHERE execution_space_id = ?)sql";

constexpr std::string_view kUpsertNetworkRuntime = R"sql(
INSERT INTO internal_network_runtimes (node_id, name, pid, start_ticks, updated_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (node_id, name) DO UPDATE SET
  pid = excluded.pid, start_ticks = excluded.start_ticks, updated_at = excluded.updated_at)sql";

Status WriteRuntime(Connection& db, const Runtime& runtime) {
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

bool SameProcess(const Runtime& a, const Runtime& b) {
  return a.PID == b.PID && a.StartTicks == b.StartTicks && a.InstanceToken == b.InstanceToken;
}

}  // namespace

Status Store::PutRuntime(const Context& ctx, const Runtime& runtime) {
  return database_->With(ctx, [&](Connection& db) { return WriteRuntime(db, runtime); });
}

Result<Runtime> Store::GetRuntime(const Context& ctx, std::string_view id) {
  return database_->With(ctx, [&](Connection& db) { return ReadRuntime(db, id); });
}

Status Store::ClaimActivation(const Context& ctx, std::string_view id, std::string_view token) {
  Status inserted = database_->Exec(
      ctx,
      "INSERT INTO activations (execution_space_id, instance_token, claimed_at) VALUES (?, ?, ?)",
      {id, token, NowRFC3339()});
  if (inserted.Is(ErrConflict)) return Errorf("{}: {}", ErrAlreadyActive, id);
  return inserted;
}

Status Store::ReleaseActivation(const Context& ctx, std::string_view id) {
  return database_->Exec(ctx, "DELETE FROM activations WHERE execution_space_id = ?", {id});
}

Result<std::map<std::string, std::string>> Store::ListActivations(const Context& ctx) {
  return database_->Map(ctx, "SELECT execution_space_id, instance_token FROM activations");
}

Result<bool> Store::PutRuntimeIf(const Context& ctx, const Runtime& seen, const Runtime& next) {
  return database_->InTx(ctx, [&](Connection& db) -> Result<bool> {
    std::optional<Runtime> stored = TRY(IfFound(ReadRuntime(db, next.ExecutionSpaceID)));
    if (!SameProcess(stored.value_or(Runtime()), seen)) return false;
    TRY(WriteRuntime(db, next));
    return true;
  });
}

Result<bool> Store::ReleaseActivationIf(const Context& ctx, std::string_view id,
                                        std::string_view token) {
  int64_t released = TRY(database_->Change(
      ctx, "DELETE FROM activations WHERE execution_space_id = ? AND instance_token = ?",
      {id, token}));
  return released > 0;
}

Status Store::SetAppliedDefinition(const Context& ctx, const domain::ExecutionSpace& definition) {
  return database_->Exec(ctx, "UPDATE runtimes SET applied_spec = ? WHERE execution_space_id = ?",
                         {json::Encode(definition), definition.ID});
}

Result<std::optional<domain::ExecutionSpace>> Store::GetAppliedDefinition(const Context& ctx,
                                                                          std::string_view id) {
  auto text = TRY(IfFound(database_->Get<std::string>(
      ctx, "SELECT applied_spec FROM runtimes WHERE execution_space_id = ?", {id})));
  if (!text) return std::nullopt;
  return json::Decode<std::optional<domain::ExecutionSpace>>(*text).value_or(std::nullopt);
}

Status Store::PutInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                        std::string_view network, int64_t pid,
                                        uint64_t start_ticks) {
  return database_->Exec(ctx, kUpsertNetworkRuntime,
                         {node_id, network, pid, start_ticks, NowRFC3339()});
}

Result<InternalNetworkRuntime> Store::GetInternalNetworkRuntime(const Context& ctx,
                                                                std::string_view node_id,
                                                                std::string_view network) {
  return database_->Get<InternalNetworkRuntime>(
      ctx, "SELECT pid, start_ticks FROM internal_network_runtimes WHERE node_id = ? AND name = ?",
      {node_id, network}, [](const Row& row, InternalNetworkRuntime& process) {
        return row.Scan(process.PID, process.StartTicks);
      });
}

Status Store::ClearInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                          std::string_view network) {
  return database_->Exec(ctx,
                         "DELETE FROM internal_network_runtimes WHERE node_id = ? AND name = ?",
                         {node_id, network});
}

}  // namespace tormel::store
