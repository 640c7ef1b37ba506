#pragma once

#include <optional>
#include <string_view>

#include "internal/store/database.h"
#include "pkg/domain/execution_space.h"

namespace tormel::store {

// What is known of the engine of each Execution Space: one runtime row per definition.
class RuntimeStore {
 public:
  explicit RuntimeStore(Database& database) : database_(&database) {}

  // Ignores `runtime.StateChangedAt`: the store notes itself when the observed state changes.
  Status PutRuntime(const Context& ctx, const domain::Runtime& runtime) const;
  Result<domain::Runtime> GetRuntime(const Context& ctx, std::string_view id) const;
  // The compare-and-set form, for callers that may race with a stop or an activation; answers
  // whether it wrote. It writes only while the row still has the PID, start ticks and instance
  // token of `seen` (no row counts as all three empty).
  Result<bool> PutRuntimeIf(const Context& ctx, const domain::Runtime& seen,
                            const domain::Runtime& next) const;

  // The definition that the engine was started with. Does nothing without a runtime row.
  Status SetAppliedDefinition(const Context& ctx, const domain::ExecutionSpace& definition) const;
  // Empty when none was recorded or it cannot be read.
  Result<std::optional<domain::ExecutionSpace>> GetAppliedDefinition(const Context& ctx,
                                                                     std::string_view id) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
