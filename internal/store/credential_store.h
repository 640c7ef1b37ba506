#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/store/database.h"
#include "pkg/base/time.h"

namespace tormel::store {

struct Session {
  std::string User;
  std::string Source;
  Time CreatedAt;
  Time LastUsedAt;
  Time ExpiresAt;
};

struct PasswordReset {
  std::string User;
  Time CreatedAt;
  Time ExpiresAt;
  bool Used = false;
  std::string RequestedFrom;
};

// The API token, the sign-in sessions and the password-reset links. A token is given out once and
// cannot be recovered from the database. Touching or deleting what is absent is no error; the
// counts are of rows deleted.
class CredentialStore {
 public:
  explicit CredentialStore(Database& database) : database_(&database) {}

  // The earlier token stops verifying at once.
  Result<std::string> NewAPIToken(const Context& ctx) const;
  Result<bool> HasAPIToken(const Context& ctx) const;
  // A wrong token is false, not an error.
  Result<bool> VerifyAPIToken(const Context& ctx, std::string_view token) const;

  Result<std::string> NewSession(const Context& ctx, std::string_view user, std::string_view source,
                                 Time now, Time expires_at) const;
  // Finds expired sessions too; judging them is the caller's business.
  Result<Session> LookupSession(const Context& ctx, std::string_view token) const;
  Status TouchSession(const Context& ctx, std::string_view token, Time now) const;
  Status DeleteSession(const Context& ctx, std::string_view token) const;
  Result<int64_t> DeleteUserSessions(const Context& ctx, std::string_view user) const;
  // Deletes the sessions created, or last used, at or before the respective limit.
  Result<int64_t> PurgeSessions(const Context& ctx, Time created_limit, Time idle_limit) const;

  // Withdraws the account's earlier unused links.
  Result<std::string> NewPasswordReset(const Context& ctx, std::string_view user,
                                       std::string_view requested_from, Time now,
                                       Time expires_at) const;
  // Finds used and expired links too.
  Result<PasswordReset> LookupPasswordReset(const Context& ctx, std::string_view token) const;
  // Succeeds once per link; ErrNotFound when it is unknown, used or expired.
  Status UsePasswordReset(const Context& ctx, std::string_view token, Time now) const;
  // Makes a used link usable again, for a use that did not go through; ErrNotFound when the link
  // is unknown or unused, or when a newer unused link of the account exists.
  Status ReleasePasswordReset(const Context& ctx, std::string_view token) const;
  Status DeletePasswordReset(const Context& ctx, std::string_view token) const;
  // Deletes the links that expire at or before `limit`.
  Result<int64_t> PurgePasswordResets(const Context& ctx, Time limit) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
