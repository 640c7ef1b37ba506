#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/store/database.h"
#include "pkg/base/time.h"

namespace tormel::store {

// The daemon's settings and the users' profiles.
class SettingsStore {
 public:
  explicit SettingsStore(Database& database) : database_(&database) {}

  // Leaves the time of the last change as it is; PutSetting records it.
  Status SetSetting(const Context& ctx, std::string_view key, std::string_view value) const;
  Status PutSetting(const Context& ctx, std::string_view key, std::string_view value,
                    Time now) const;
  // Empty for a key that was never written.
  Result<std::optional<std::string>> GetSetting(const Context& ctx, std::string_view key) const;
  // From account name to address.
  Result<std::map<std::string, std::string>> UserEmails(const Context& ctx) const;
  // An empty address removes the account's profile.
  Status SetUserEmail(const Context& ctx, std::string_view user, std::string_view email,
                      Time now) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
