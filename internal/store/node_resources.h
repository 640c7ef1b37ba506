#pragma once

#include "internal/store/connection.h"
#include "pkg/domain/node.h"

// The rows that belong to a Node: its storage pools, external networks and internal networks.
// REQUIRES: a transaction.
namespace tormel::store {

Status ReplaceNodeResources(Connection& db, const domain::Node& node);

// Fills the three lists of the Node with the given ID, each ordered by name.
Status ReadNodeResources(Connection& db, domain::Node& node);

}  // namespace tormel::store
