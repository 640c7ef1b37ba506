/*
 * Bundles the runtime's stores into one value, all built over the same database.
 */
#pragma once

#include "internal/store/audit_log.h"
#include "internal/store/claim_store.h"
#include "internal/store/definition_store.h"
#include "internal/store/network_runtime_store.h"
#include "internal/store/node_store.h"
#include "internal/store/retired_profile_store.h"
#include "internal/store/runtime_store.h"
#include "internal/store/settings_store.h"

namespace tormel::runtime {

// The stores that the runtime works on. Their database outlives whoever holds them.
struct Stores {
  // The order of these fields is also the order of the initializers in Over.
  store::NodeStore nodes;
  store::DefinitionStore definitions;
  store::RuntimeStore runtimes;
  store::ClaimStore claims;
  store::AuditLog audit;
  store::RetiredProfileStore retired_profiles;
  store::SettingsStore settings;  // Only for the local Node's id.
  store::NetworkRuntimeStore network_runtimes;

  // The list is positional: a store added to the struct needs its initializer at the same place
  // here. The stores are built from the caller's database, which is not owned, so it has to stay
  // alive as long as the result or a copy of it is used.
  static Stores Over(store::Database& database) {
    return {store::NodeStore(database),    store::DefinitionStore(database),
            store::RuntimeStore(database), store::ClaimStore(database),
            store::AuditLog(database),     store::RetiredProfileStore(database),
            store::SettingsStore(database), store::NetworkRuntimeStore(database)};
  }
};

}  // namespace tormel::runtime
