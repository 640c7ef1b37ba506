#pragma once

#include "internal/runtime/manager.h"
#include "internal/store/database.h"
#include "pkg/extension/records.h"

// What the daemon offers extensions through the registry: read-only views over its store and
// runtime, and an audit sink. Nothing in the daemon calls these.
namespace tormel::daemon {

// Fills the registry's sources; `db` and `manager` must outlive every call of them.
void InstallExtensionSources(store::Database& db, runtime::Manager& manager);

}  // namespace tormel::daemon
