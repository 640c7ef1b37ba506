#pragma once

#include <string>
#include <vector>

#include "internal/runtime/manager.h"
#include "internal/store/database.h"
#include "pkg/extension/records.h"

// What the daemon offers extensions through the registry: read-only views over its store and
// runtime, and an audit sink. Nothing in the daemon calls these.
namespace tormel::daemon {

// Fills the registry's sources; `db` and `manager` must outlive every call of them.
void InstallExtensionSources(store::Database& db, runtime::Manager& manager);
// Empties them again, before `db` and `manager` go.
void RemoveExtensionSources();

// The views themselves, for the registry's functions and their tests.
Result<extension::Snapshot> SnapshotOf(const Context& ctx, store::Database& db,
                                       runtime::Manager* manager);
extension::ExecutionSpaceSummary ExecutionSpaceSummary(const Context& ctx, store::Database& db,
                                                       const domain::ExecutionSpace& space);
// "<pool>/<volume>" of every volume of a format no one knows; empty when they cannot be listed.
std::vector<std::string> ImagesOf(const Context& ctx, runtime::Manager& manager,
                                  const domain::Node& node);
Result<std::vector<extension::GuestConnection>> GuestAccess(const Context& ctx,
                                                           store::Database& db);
Result<std::vector<extension::Publication>> Publications(const Context& ctx, store::Database& db);
// Sorted and distinct.
Result<std::vector<std::string>> Bridges(const Context& ctx, store::Database& db);

}  // namespace tormel::daemon
