/*
 * Maps each settings or profile call to one SQL statement on the shared Database, keeping no copy
 * of the data. Settings have two ways in, which differ in whether they touch `updated_at`; a
 * profile exists only for an account with an address.
 */
#include "internal/store/settings_store.h"

namespace tormel::store {

Status SettingsStore::SetSetting(const Context& ctx, std::string_view key,
                                 std::string_view value) const {
  // The conflict branch assigns `value` alone, so an existing row keeps its `updated_at`; a new
  // row gets the column's default, an empty string.
  return database_->Exec(ctx,
                         "INSERT INTO settings (key, value) VALUES (?, ?)"
                         " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                         {key, value});
}

Status SettingsStore::PutSetting(const Context& ctx, std::string_view key, std::string_view value,
                                 Time now) const {
  // REPLACE deletes the old row and inserts a new one, so a column left out of this list would
  // fall back to its default on each write.
  return database_->Exec(ctx, "REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)",
                         {key, value, now.FormatFixed()});
}

Result<std::optional<std::string>> SettingsStore::GetSetting(const Context& ctx,
                                                             std::string_view key) const {
  // IfFound turns a missing row into an empty optional. A stored empty string is still a value and
  // comes back as "".
  return IfFound(
      database_->Get<std::string>(ctx, "SELECT value FROM settings WHERE key = ?", {key}));
}

Result<std::map<std::string, std::string>> SettingsStore::UserEmails(const Context& ctx) const {
  return database_->Map(ctx, "SELECT username, email FROM user_profiles WHERE email != ''");
}

Status SettingsStore::SetUserEmail(const Context& ctx, std::string_view user,
                                   std::string_view email, Time now) const {
  if (email.empty()) {
    // Deleting a profile that does not exist matches no row and still succeeds.
    return database_->Exec(ctx, "DELETE FROM user_profiles WHERE username = ?", {user});
  }
  return database_->Exec(
      ctx, "REPLACE INTO user_profiles (username, email, updated_at) VALUES (?, ?, ?)",
      {user, email, now.FormatFixed()});
}

}  // namespace tormel::store
