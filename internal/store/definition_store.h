#pragma once

#include <string_view>
#include <vector>

#include "internal/store/database.h"
#include "pkg/domain/execution_space.h"

namespace tormel::store {

// The definitions of the Execution Spaces, with their desired states and locks.
class DefinitionStore {
 public:
  explicit DefinitionStore(Database& database) : database_(&database) {}

  // Never changes the lock, nor the Node of a stored definition. ErrConflict when the name or the
  // numeric ID is taken on that Node.
  Status PutExecutionSpace(const Context& ctx, const domain::ExecutionSpace& definition) const;
  Result<domain::ExecutionSpace> GetExecutionSpace(const Context& ctx, std::string_view id) const;
  // Ordered by Node, then by numeric ID.
  Result<std::vector<domain::ExecutionSpace>> ListExecutionSpaces(const Context& ctx,
                                                                  std::string_view node_id) const;
  Result<std::vector<domain::ExecutionSpace>> ListAllExecutionSpaces(const Context& ctx) const;
  // Takes the runtime row and the activation claim with it.
  Status DeleteExecutionSpace(const Context& ctx, std::string_view id) const;
  Status SetDesiredState(const Context& ctx, std::string_view id,
                         const domain::DesiredState& state) const;
  // Another holder's lock is neither replaced nor, without `force`, lifted: domain::ErrLocked.
  Status SetLock(const Context& ctx, std::string_view id, const domain::Lock& lock) const;
  Status ClearLock(const Context& ctx, std::string_view id, std::string_view holder,
                   bool force) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
