/*
 * Issues, checks and withdraws three kinds of token. The plain token leaves only as the return
 * value of the method that makes it; the database gets a derived verifier for the API token and a
 * digest for sessions and reset links. Lookups digest the given token again and search by the
 * result. A reset link goes from unused to used in UsePasswordReset and may go back through
 * ReleasePasswordReset, while the purges remove old rows by time limits that the caller works out.
 */
#include "internal/store/credential_store.h"

#include "internal/store/settings_store.h"
#include "internal/store/token.h"
#include "internal/store/token_verifier.h"

namespace tormel::store {
namespace {

constexpr std::string_view kVerifierSetting = "api_token_verifier";
constexpr int kConcurrentDerivations = 2;

// One for the whole process, since it is the processors that it protects.
TokenChecker& APITokenChecker() {
  // Declared before the checker that is built on it, so it is also destroyed after it.
  static Gate derivations(kConcurrentDerivations);
  static TokenChecker checker(derivations);
  return checker;
}

// Used links stay, because ReleasePasswordReset may still have to bring one back.
Status DeleteUnusedResets(Connection& db, std::string_view user) {
  return db.Exec("DELETE FROM password_resets WHERE username = ? AND used_at IS NULL", {user});
}

}  // namespace

Result<std::string> CredentialStore::NewAPIToken(const Context& ctx) const {
  std::string token = NewToken();
  std::string verifier = TRY(DeriveVerifier(token));
  // The verifier is stored before the token is returned, so a caller never receives a token whose
  // storing failed. There is a single setting, hence a single valid token.
  TRY(SettingsStore(*database_).SetSetting(ctx, kVerifierSetting, verifier));
  return token;
}

Result<bool> CredentialStore::HasAPIToken(const Context& ctx) const {
  return TRY(SettingsStore(*database_).GetSetting(ctx, kVerifierSetting)).has_value();
}

Result<bool> CredentialStore::VerifyAPIToken(const Context& ctx, std::string_view token) const {
  // Malformed text is turned away before it costs a database read.
  if (!IsWellFormedToken(token)) return false;
  std::optional<std::string> verifier =
      TRY(SettingsStore(*database_).GetSetting(ctx, kVerifierSetting));
  // Until a token has been made, every token is wrong.
  if (!verifier) return false;
  return APITokenChecker().Check(ctx, *verifier, token);
}

Result<std::string> CredentialStore::NewSession(const Context& ctx, std::string_view user,
                                                std::string_view source, Time now,
                                                Time expires_at) const {
  std::string token = NewToken();
  // ?4 fills two columns: a new session counts as last used when it was created, so the idle limit
  // applies to it from the start.
  TRY(database_->Exec(
      ctx,
      "INSERT INTO sessions (token_hash, username, source, created_at, last_used_at, expires_at)"
      " VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
      {TokenDigest(token), user, source, now.FormatFixed(), expires_at.FormatFixed()}));
  return token;
}

Result<Session> CredentialStore::LookupSession(const Context& ctx, std::string_view token) const {
  return database_->Get<Session>(ctx,
                                 "SELECT username, source, created_at, last_used_at, expires_at"
                                 " FROM sessions WHERE token_hash = ?",
                                 {TokenDigest(token)}, [](const Row& row, Session& session) {
                                   return row.Scan(session.User, session.Source, session.CreatedAt,
                                                   session.LastUsedAt, session.ExpiresAt);
                                 });
}

Status CredentialStore::TouchSession(const Context& ctx, std::string_view token, Time now) const {
  return database_->Exec(ctx, "UPDATE sessions SET last_used_at = ? WHERE token_hash = ?",
                         {now.FormatFixed(), TokenDigest(token)});
}

Status CredentialStore::DeleteSession(const Context& ctx, std::string_view token) const {
  return database_->Exec(ctx, "DELETE FROM sessions WHERE token_hash = ?", {TokenDigest(token)});
}

Result<int64_t> CredentialStore::DeleteUserSessions(const Context& ctx,
                                                    std::string_view user) const {
  return database_->Change(ctx, "DELETE FROM sessions WHERE username = ?", {user});
}

// The limits are compared as text, which is why stored times and limits both use FormatFixed. With
// fractions of varying length, 12:00:00.5Z would sort before 12:00:00Z, since '.' comes before
// 'Z'.
Result<int64_t> CredentialStore::PurgeSessions(const Context& ctx, Time created_limit,
                                               Time idle_limit) const {
  return database_->Change(ctx, "DELETE FROM sessions WHERE created_at <= ? OR last_used_at <= ?",
                           {created_limit.FormatFixed(), idle_limit.FormatFixed()});
}

Result<std::string> CredentialStore::NewPasswordReset(const Context& ctx, std::string_view user,
                                                      std::string_view requested_from, Time now,
                                                      Time expires_at) const {
  std::string token = NewToken();
  // One transaction for both steps: if the insert fails, the account's earlier link is still
  // there.
  TRY(database_->InTx(ctx, [&](Connection& db) -> Status {
    TRY(DeleteUnusedResets(db, user));
    return db.Exec(
        "INSERT INTO password_resets (token_sha256, username, created_at, expires_at,"
        " requested_from) VALUES (?, ?, ?, ?, ?)",
        {TokenDigest(token), user, now.FormatFixed(), expires_at.FormatFixed(), requested_from});
  }));
  return token;
}

Result<PasswordReset> CredentialStore::LookupPasswordReset(const Context& ctx,
                                                           std::string_view token) const {
  return database_->Get<PasswordReset>(
      ctx,
      "SELECT username, created_at, expires_at, used_at IS NOT NULL, requested_from"
      " FROM password_resets WHERE token_sha256 = ?",
      {TokenDigest(token)}, [](const Row& row, PasswordReset& reset) {
        // Used comes from `used_at IS NOT NULL`, which SQLite gives as 0 or 1; the time of use
        // itself is not handed out.
        return row.Scan(reset.User, reset.CreatedAt, reset.ExpiresAt, reset.Used,
                        reset.RequestedFrom);
      });
}

Status CredentialStore::UsePasswordReset(const Context& ctx, std::string_view token,
                                         Time now) const {
  return database_->InTx(ctx, [&](Connection& db) -> Status {
    // Checks and marks the link in one statement, so of two simultaneous uses only one gets a row
    // back and the other ends with ErrNotFound. The comparison is strict: a link that expires
    // exactly at `now` is refused, in line with the `<=` of PurgePasswordResets.
    std::string user = TRY(db.Get<std::string>(
        "UPDATE password_resets SET used_at = ?1"
        " WHERE token_sha256 = ?2 AND used_at IS NULL AND expires_at > ?1 RETURNING username",
        {now.FormatFixed(), TokenDigest(token)}));
    // The link just used has its used_at set and so survives this; only the account's other links
    // go.
    return DeleteUnusedResets(db, user);
  });
}

Status CredentialStore::ReleasePasswordReset(const Context& ctx, std::string_view token) const {
  // Example: link A is used, then link B is requested. B's creation leaves A in place, but
  // releasing A now changes no row, as B is unused. Once B is used or deleted, A can be released.
  // Expiry is not looked at here; UsePasswordReset checks it again.
  const int64_t released = TRY(database_->Change(
      ctx,
      "UPDATE password_resets SET used_at = NULL WHERE token_sha256 = ?1 AND used_at IS NOT NULL"
      // A newer link made meanwhile stays the only one that works.
      " AND NOT EXISTS (SELECT 1 FROM password_resets AS newer WHERE newer.username ="
      " password_resets.username AND newer.token_sha256 <> ?1 AND newer.used_at IS NULL)",
      {TokenDigest(token)}));
  if (released == 0) return Errorf("{}: no used recovery link with this token", ErrNotFound);
  return {};
}

Status CredentialStore::DeletePasswordReset(const Context& ctx, std::string_view token) const {
  // Takes the link whether it was used or not.
  return database_->Exec(ctx, "DELETE FROM password_resets WHERE token_sha256 = ?",
                         {TokenDigest(token)});
}

Result<int64_t> CredentialStore::PurgePasswordResets(const Context& ctx, Time limit) const {
  // Goes by expiry alone, so used links are removed too and can no longer be released.
  return database_->Change(ctx, "DELETE FROM password_resets WHERE expires_at <= ?",
                           {limit.FormatFixed()});
}

}  // namespace tormel::store
