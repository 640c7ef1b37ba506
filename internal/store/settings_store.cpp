#include "internal/store/database.h"
#include "internal/store/store.h"

namespace tormel::store {

Status Store::SetSetting(const Context& ctx, std::string_view key, std::string_view value) {
  return database_->Exec(ctx,
                         "INSERT INTO settings (key, value) VALUES (?, ?)"
                         " ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                         {key, value});
}

Status Store::PutSetting(const Context& ctx, std::string_view key, std::string_view value,
                         Time now) {
  return database_->Exec(ctx, "REPLACE INTO settings (key, value, updated_at) VALUES (?, ?, ?)",
                         {key, value, now.FormatFixed()});
}

Result<std::optional<std::string>> Store::GetSetting(const Context& ctx, std::string_view key) {
  return IfFound(
      database_->Get<std::string>(ctx, "SELECT value FROM settings WHERE key = ?", {key}));
}

Result<std::map<std::string, std::string>> Store::UserEmails(const Context& ctx) {
  return database_->Map(ctx, "SELECT username, email FROM user_profiles WHERE email != ''");
}

Status Store::SetUserEmail(const Context& ctx, std::string_view user, std::string_view email,
                           Time now) {
  if (email.empty()) {
    return database_->Exec(ctx, "DELETE FROM user_profiles WHERE username = ?", {user});
  }
  return database_->Exec(
      ctx, "REPLACE INTO user_profiles (username, email, updated_at) VALUES (?, ?, ?)",
      {user, email, now.FormatFixed()});
}

}  // namespace tormel::store
