#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/store/database.h"
#include "pkg/domain/node.h"

namespace tormel::store {

// The Nodes, with their pools and networks.
class NodeStore {
 public:
  explicit NodeStore(Database& database) : database_(&database) {}

  // Writes the Node, except its facts, and replaces its pools and networks. A pool sent with a user
  // and no password, and a network sent without a UUID, keep the stored one. An empty `node.UUID`
  // is filled in; the kind and UUID of a stored Node never change.
  Status PutNode(const Context& ctx, domain::Node& node) const;
  Result<domain::Node> GetNode(const Context& ctx, std::string_view id) const;
  // Ordered by name.
  Result<std::vector<domain::Node>> ListNodes(const Context& ctx) const;
  // ErrConflict while the Node holds Execution Spaces.
  Status DeleteNode(const Context& ctx, std::string_view id) const;
  Status PutNodeFacts(const Context& ctx, std::string_view id,
                      const domain::NodeFacts& facts) const;
  // These two do nothing for an absent Node.
  Status SetNodeHostname(const Context& ctx, std::string_view id, std::string_view host) const;
  Status SetNodeManagement(const Context& ctx, std::string_view id, std::string_view address,
                           uint16_t port) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
