#pragma once

#include <cstdint>
#include <string_view>

#include "internal/store/database.h"

namespace tormel::store {

// The switch process of an internal network. The PID means something only with its start time.
struct InternalNetworkRuntime {
  int64_t PID = 0;
  uint64_t StartTicks = 0;
};

// The switch processes of the internal networks, one row per network of a Node.
class NetworkRuntimeStore {
 public:
  explicit NetworkRuntimeStore(Database& database) : database_(&database) {}

  Status PutInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                   std::string_view network, int64_t pid,
                                   uint64_t start_ticks) const;
  Result<InternalNetworkRuntime> GetInternalNetworkRuntime(const Context& ctx,
                                                           std::string_view node_id,
                                                           std::string_view network) const;
  // An absent row is no error.
  Status ClearInternalNetworkRuntime(const Context& ctx, std::string_view node_id,
                                     std::string_view network) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
