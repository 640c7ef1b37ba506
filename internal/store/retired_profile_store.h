#pragma once

#include <string>
#include <vector>

#include "internal/store/database.h"

namespace tormel::store {

// A row of the profile tables that earlier versions kept.
struct RetiredProfile {
  std::string Kind;  // "execution-space" or "system-load".
  std::string ID;
  std::string NodeID;
  std::string Name;
  std::string Spec;  // The stored JSON text, unchanged.
};

// The profile tables of earlier versions, until they are dropped. Both operations work when the
// tables are gone.
class RetiredProfileStore {
 public:
  explicit RetiredProfileStore(Database& database) : database_(&database) {}

  Result<std::vector<RetiredProfile>> RetiredProfiles(const Context& ctx) const;
  Status DropProfileTables(const Context& ctx) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
