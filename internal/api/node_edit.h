#pragma once

#include <functional>
#include <string_view>

#include "internal/api/lock_table.h"
#include "pkg/base/context.h"
#include "pkg/base/result.h"
#include "pkg/domain/node.h"

namespace tormel::api {

class Server;

// The one way the API changes a stored Node, its pools or its networks. Holds the Node's lock in
// `server.node_locks()` from the read to the write, so that concurrent edits of one Node each see
// the other's result: reads the Node (store::ErrNotFound for an unknown id), lets `change` edit it,
// checks the whole Node (domain::ValidateNode, and that its Execution Spaces still find every pool
// and network they use) and writes it back. When `change` fails, its error is returned and nothing
// is written. Id, UUID and kind stay as stored whatever `change` does. Returns the Node as stored.
//
// `change` runs under the lock: it must not read a request body or wait for anything slow.
Result<domain::Node> EditNode(Server& server, const Context& ctx, std::string_view id,
                              const std::function<Status(domain::Node&)>& change);

// Held by a registration of the local Node from its check for an existing one to the setting's
// write, so that of two registrations one finds the other's Node.
[[nodiscard]] LockTable::Held HoldLocalRegistration(Server& server);

}  // namespace tormel::api
