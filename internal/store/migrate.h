#pragma once

#include <span>

#include "internal/store/connection.h"
#include "internal/store/schema.h"
#include "pkg/base/context.h"

namespace tormel::store {

// The highest version recorded; 0 for a database that has never been migrated. Writes nothing.
Result<int> SchemaVersion(Connection& db);

// Applies the migrations newer than the database, each in one transaction with its version row.
Status Migrate(const Context& ctx, Connection& db, std::span<const Migration> migrations);

// Gives a UUID to every network and Node that was stored before they had one.
Status CompleteUUIDs(Connection& db);

}  // namespace tormel::store
