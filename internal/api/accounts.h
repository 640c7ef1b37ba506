#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/api/endpoints.h"
#include "internal/auth/client.h"
#include "internal/mail/mail.h"
#include "pkg/base/json_form.h"
#include "pkg/base/time.h"

// Console settings, the users who may sign in, and password recovery by mail.
namespace tormel::api {

class Server;

inline constexpr std::string_view kSecurityKey = "console.security";
inline constexpr std::string_view kMailKey = "console.mail";
inline constexpr std::string_view kDefaultAdminGroup = "tormel-admins";
inline constexpr Duration kResetLinkLife = 30min;
inline constexpr Duration kResetWindow = 1h;
inline constexpr Duration kResetTaskLimit = 60s;
inline constexpr int kResetSlots = 4;
inline constexpr size_t kMinPasswordLength = 12;

struct SecuritySettings {
  int SessionIdleMinutes = 30;
  int SessionMaxHours = 8;
  bool PasswordResetEnabled = false;
  std::string ConsoleURL;

  void Describe(json::Form& form);
  // Normalises ConsoleURL in place; a domain::ValidationError with every problem found.
  Status Validate();
};

struct MailSettings {
  std::string Host;
  int Port = 587;
  std::string Security = "starttls";
  std::string Username;
  // Stored, since the mail server needs it; never answered.
  std::string Password;
  // Answers only: whether a password is stored.
  bool HasPassword = false;
  std::string From;

  void Describe(json::Form& form);
  // Trims Host and From in place first.
  Status Validate();
  mail::Config ToConfig() const;
};

// The https URL with its trailing slashes removed, or the message of the first rule it breaks.
Result<std::string> NormaliseConsoleURL(std::string_view text);
// The trimmed address; empty is accepted and means none.
Result<std::string> ValidEmail(std::string_view text);

// Requests let through per key ("user:<name>", "addr:<address>") within the last hour.
class ResetLimiter {
 public:
  // Records `now` under every key unless one of them has reached its limit.
  bool Allow(Time now, const std::map<std::string, int>& limits);
  void Prune(Time now);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Time>> hits_;
};

// What the account endpoints keep beside the server.
struct AccountState {
  std::mutex settings_mutex;
  std::optional<SecuritySettings> security;  // The cache; empty until a read succeeds.
  ResetLimiter reset_limiter;
  // Lookup, password change and marking the link used form one step per confirmation.
  std::mutex reset_mutex;
  std::atomic<int> reset_slots = kResetSlots;
  std::shared_ptr<const mail::Sender> default_mailer = std::make_shared<mail::SMTP>();
};

// The cached security record; on failure the defaults with the error.
std::pair<SecuritySettings, Status> SecuritySettingsOf(const Server& server, const Context& ctx);
// The stored mail record with its password; HasPassword false.
std::pair<MailSettings, Status> MailSettingsOf(const Server& server, const Context& ctx);
// The mail sender of the configuration, else SMTP.
const mail::Sender& MailerOf(const Server& server);

// What eligibility for recovery depends on, read once per request.
struct RecoveryContext {
  SecuritySettings security;
  bool mail_configured = false;
  auth::Policy policy{.AdminGroup = std::string(kDefaultAdminGroup)};
  bool policy_read = false;
};

Result<RecoveryContext> LoadRecoveryContext(const Server& server, const Context& ctx);
// Root, by name, and the members of the admin group, in the source's order.
Result<std::vector<accounts::Account>> SignInAccounts(const Server& server,
                                                      std::string_view admin_group);
bool Privileged(const accounts::Account& account);
// Whether the account's password may be recovered by mail now, and why not.
std::pair<bool, std::string> Eligibility(const accounts::Account& account, std::string_view email,
                                         const RecoveryContext& context);

// Empty when the password passes the daemon's own rules.
std::string PasswordProblem(std::string_view user, std::string_view password);

// The handlers of each file, by the route table's names.
void AddSettingsHandlers(Server& server, HandlerMap& handlers);  // settings_console.cpp
void AddUserHandlers(Server& server, HandlerMap& handlers);      // users_admin.cpp
void AddRecoveryHandlers(Server& server, HandlerMap& handlers);  // recovery_links.cpp

// Housekeeping's part: drops limiter entries older than the window.
void PruneResetLimiter(Server& server, Time now);

}  // namespace tormel::api
