/*
 * Keeps the PID and start ticks of a switch process in internal_network_runtimes, found by Node
 * and network name. Put, Get and Clear are one statement each, run through the shared Database,
 * and the store itself holds no other state.
 */
#include "internal/store/network_runtime_store.h"

namespace tormel::store {
namespace {

// A second Put for the same Node and name overwrites the row: PID 1 with ticks 2, then 3 with 4,
// leaves one row holding 3 and 4. PID and ticks change together, so they stay a pair.
constexpr std::string_view kUpsertNetworkRuntime = R"sql(
INSERT INTO internal_network_runtimes (node_id, name, pid, start_ticks, updated_at)
VALUES (?, ?, ?, ?, ?)
ON CONFLICT (node_id, name) DO UPDATE SET
  pid = excluded.pid, start_ticks = excluded.start_ticks, updated_at = excluded.updated_at)sql";

}  // namespace

Status NetworkRuntimeStore::PutInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                                      std::string_view network, int64_t pid,
                                                      uint64_t start_ticks) const {
  return database_->Exec(ctx, kUpsertNetworkRuntime,
                         {node_id, network, pid, start_ticks, NowRFC3339()});
}

Result<InternalNetworkRuntime> NetworkRuntimeStore::GetInternalNetworkRuntime(
    const Context& ctx, std::string_view node_id, std::string_view network) const {
  return database_->Get<InternalNetworkRuntime>(
      ctx, "SELECT pid, start_ticks FROM internal_network_runtimes WHERE node_id = ? AND name = ?",
      {node_id, network}, [](const Row& row, InternalNetworkRuntime& process) {
        // Scan fills by position, so this order must match the SELECT.
        return row.Scan(process.PID, process.StartTicks);
      });
}

Status NetworkRuntimeStore::ClearInternalNetworkRuntime(const Context& ctx,
                                                        std::string_view node_id,
                                                        std::string_view network) const {
  return database_->Exec(ctx,
                         "DELETE FROM internal_network_runtimes WHERE node_id = ? AND name = ?",
                         {node_id, network});
}

}  // namespace tormel::store
