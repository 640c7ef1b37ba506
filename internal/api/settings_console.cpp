/*
 * Serves the console's security and mail settings: reading them, changing them and sending a test
 * message. Each PUT copies the stored record, lays the request body over the copy, validates the
 * result and only then saves and audits it. Security settings stay cached in the server's
 * AccountState, guarded by settings_mutex, while mail settings are loaded from the database for
 * each request. Changes to password recovery or to the mail server need a second permission. The
 * functions after the anonymous namespace hold the validation rules and lookups that the handlers
 * build on.
 */
#include "internal/api/accounts.h"
#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "internal/store/settings_store.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"
#include "pkg/domain/problems.h"

namespace tormel::api {
namespace {

constexpr std::string_view kURLExample = "https://tormel.example.com:8676";
constexpr std::string_view kSenderExample = "TORMEL <tormel@example.com>";
constexpr std::string_view kEmailExample = "operator@example.com";

// The explicit length 3 keeps the NUL in the search set; a string_view made from the literal alone
// would end before it.
bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A percent sign passes through, so "%20" stays "%20" instead of becoming "%2520". That is only
// right for text whose escapes ValidEscapes has already accepted.
bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The path with every byte that may not stand in a URL path escaped.
std::string EscapedPath(std::string_view path) {
  std::string escaped;
  for (char c : path) {
    // Where char is signed, bytes above 0x7F are negative; the cast makes them format as two hex
    // digits, so "é" in UTF-8 becomes "%C3%A9".
    const auto u = static_cast<unsigned char>(c);
    if (Unreserved(u)) {
      escaped += c;
    } else {
      escaped += fmt::format("%{:02X}", u);
    }
  }
  return escaped;
}

bool ValidEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // The bound is tested first, so the two lookups stay inside the text. "%2F" passes, while "%2"
    // at the end and "%zz" fail.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      return false;
    }
  }
  return true;
}

// The security record as answered: the cap only when the daemon has one.
json::Value SecurityAnswer(const Server& server, SecuritySettings settings) {
  json::Value answer = json::ToValue(settings);
  const Duration cap = server.config().SessionTTL;
  if (cap > Duration::zero()) {
    // The division keeps fractions: a cap of 90 minutes is answered as 1.5.
    answer["session_max_cap_hours"] = std::chrono::duration<double, std::ratio<3600>>(cap).count();
  }
  return answer;
}

// Works on its own copy and swaps the password for a flag. Since Describe leaves out an empty
// password, the answer tells only whether one is stored.
MailSettings MailAnswer(MailSettings settings) {
  settings.HasPassword = !settings.Password.empty();
  settings.Password.clear();
  return settings;
}

// A key that was never stored is a success that leaves `target` untouched, so the caller's
// defaults stand. Unknown keys in a stored record are ignored, whereas DecodeOnto refuses them in
// a request.
Status LoadSetting(const Server& server, const Context& ctx, std::string_view key, auto& target) {
  if (!server.database()) return Error("no state database");
  const std::optional<std::string> stored =
      TRY(store::SettingsStore(*server.database()).GetSetting(ctx, key));
  if (!stored) return {};
  Result<json::Value> value = json::Parse(*stored);
  Status read = value.ok() ? json::Codec<std::remove_reference_t<decltype(target)>>::Read(
                                 json::Source(*value, json::UnknownKeys::kIgnore), target)
                           : Status(value.error());
  if (!read.ok()) {
    return Errorf("the stored {} setting is malformed: {}", key, read.error());
  }
  return {};
}

Status SaveSetting(const Server& server, const Context& ctx, std::string_view key,
                   const auto& value) {
  if (!server.database()) return Error("no state database");
  return store::SettingsStore(*server.database()).PutSetting(ctx, key, json::Encode(value),
                                                             server.Now());
}

// Reads a body on top of `target`, so that keys left out keep their values.
template <class T>
bool DecodeOnto(http::ResponseWriter& response, http::Request& request, T& target) {
  return DecodeValue(response, request, json::ShapeFor<T>(), [&](const json::Value& value) {
    return json::Codec<T>::Read(json::Source(value, json::UnknownKeys::kRefuse), target);
  });
}

// Changes that decide who can take over an account need users:write besides settings:write.
bool MayChangeRecovery(const Server& server, http::ResponseWriter& response,
                       const http::Request& request) {
  // The empty id asks for the permission without tying it to one Execution Space. When the result
  // is false, the refusal is already audited and the 403 already written, so the caller must
  // return without writing anything.
  if (server.MayAlsoAbout(request, rbac::kUsers, rbac::kWrite, "")) return true;
  server.auditor().AuditKind(request.context(), ActorOf(request), "update-recovery-settings",
                             "settings", "recovery", store::kOutcomeRefused, "users:write");
  WriteError(response, 403, "forbidden",
             "password recovery and the mail server it uses decide who can take over an account: "
             "changing them takes users:write as well as settings:write");
  return false;
}

void GetSecurity(Server& server, http::ResponseWriter& response, http::Request& request) {
  auto [settings, read] = SecuritySettingsOf(server, request.context());
  if (!read.ok()) return WriteDomainError(response, read.error());
  WriteJSONText(response, 200, json::Dump(SecurityAnswer(server, settings)));
}

// The old record is kept beside the new one to find out whether recovery is affected. Validation,
// the permission check and saving follow in that order, and each failure ends the request before
// anything is stored.
void PutSecurity(Server& server, http::ResponseWriter& response, http::Request& request) {
  auto [old, read] = SecuritySettingsOf(server, request.context());
  if (!read.ok()) return WriteDomainError(response, read.error());
  SecuritySettings next = old;
  if (!DecodeOnto(response, request, next)) return;
  if (const Status valid = next.Validate(); !valid.ok()) {
    return WriteDomainError(response, valid.error());
  }
  if (next.PasswordResetEnabled != old.PasswordResetEnabled || next.ConsoleURL != old.ConsoleURL) {
    if (!MayChangeRecovery(server, response, request)) return;
  }
  {
    AccountState& state = server.accounts();
    // Saving and updating the cache share one lock, so a concurrent SecuritySettingsOf cannot load
    // the old record and cache it over the new one. That function takes the same mutex, so it must
    // not be called inside this block.
    std::lock_guard lock(state.settings_mutex);
    if (const Status saved = SaveSetting(server, request.context(), kSecurityKey, next);
        !saved.ok()) {
      return WriteDomainError(response, saved.error());
    }
    // Reached only after a successful save, so a failed write leaves the cached record as it was.
    state.security = next;
  }
  server.auditor().AuditKind(
      request.context(), ActorOf(request), "update-security-settings", "settings", "security",
      store::kOutcomeSuccess,
      fmt::format("idle {}m, max {}h, password recovery {}", next.SessionIdleMinutes,
                  next.SessionMaxHours, next.PasswordResetEnabled));
  WriteJSONText(response, 200, json::Dump(SecurityAnswer(server, next)));
}

void GetMail(Server& server, http::ResponseWriter& response, http::Request& request) {
  auto [settings, read] = MailSettingsOf(server, request.context());
  if (!read.ok()) return WriteDomainError(response, read.error());
  WriteJSON(response, 200, MailAnswer(std::move(settings)));
}

// No cache needs updating here, because MailSettingsOf reads the database on each call.
void PutMail(Server& server, http::ResponseWriter& response, http::Request& request) {
  auto [old, read] = MailSettingsOf(server, request.context());
  if (!read.ok()) return WriteDomainError(response, read.error());
  MailSettings next = old;
  // Cleared before decoding, so that an empty password afterwards means the request supplied none.
  // Without this, the old password would silently follow a change of server.
  next.Password.clear();
  if (!DecodeOnto(response, request, next)) return;
  // Host, port and security together stand for the server. A request that changes only the sender
  // address keeps the stored password and needs no users:write.
  const bool server_changed =
      next.Host != old.Host || next.Port != old.Port || next.Security != old.Security;
  // Without a user name a password has no use, so it is dropped even when the request sent one.
  if (next.Username.empty()) {
    next.Password.clear();
  } else if (next.Password.empty() && !server_changed) {
    // A password goes with the server it was given for; a new server needs it again.
    next.Password = old.Password;
  }
  if (server_changed && !MayChangeRecovery(server, response, request)) return;
  // MailAnswer works the flag out from the password; resetting it keeps a client's value out of
  // the stored record.
  next.HasPassword = false;
  // This is also where a new server without its password is caught: if a user name is set and the
  // body changes only "host", the password is empty by now and Validate refuses it.
  if (const Status valid = next.Validate(); !valid.ok()) {
    return WriteDomainError(response, valid.error());
  }
  if (const Status saved = SaveSetting(server, request.context(), kMailKey, next); !saved.ok()) {
    return WriteDomainError(response, saved.error());
  }
  server.auditor().AuditKind(request.context(), ActorOf(request), "update-mail-settings",
                             "settings", "mail", store::kOutcomeSuccess,
                             fmt::format("{}:{} {}", next.Host, next.Port, next.Security));
  WriteJSON(response, 200, MailAnswer(std::move(next)));
}

struct TestMailBody {
  std::string To;
  void Describe(json::Form& form) { form.Field("to", To); }
};

void TestMail(Server& server, http::ResponseWriter& response, http::Request& request) {
  TestMailBody body;
  if (!Decode(response, request, body)) return;
  Result<std::string> to = ValidEmail(body.To);
  // ValidEmail accepts empty text as "no address", so a missing recipient has to be refused
  // separately.
  if (!to.ok() || to->empty()) {
    domain::ValidationError invalid;
    invalid.Add("to", "must be an email address");
    return WriteDomainError(response, invalid.OrNil().error());
  }
  // The test uses the stored settings, so values that the console has not saved yet play no part
  // in it.
  auto [settings, read] = MailSettingsOf(server, request.context());
  if (!read.ok()) return WriteDomainError(response, read.error());
  const mail::Config config = settings.ToConfig();
  if (!config.Configured()) {
    return WriteError(response, 400, "mail_not_configured",
                      "set the mail server and sender address first");
  }
  const std::string actor = ActorOf(request);
  const mail::Message message{
      .From = config.From,
      .To = *to,
      .Subject = "TORMEL test message",
      .Body = "This is a test message from the TORMEL console.\n\nIt was requested by " + actor +
              ". If it arrived, the mail settings work.\n",
      .Date = server.Now()};
  // The message is sent within the request, and the caller waits for the outcome. A failure is
  // audited and answered with the sender's own error text.
  if (const Status sent = MailerOf(server).Send(request.context(), config, message); !sent.ok()) {
    server.auditor().AuditKind(request.context(), actor, "send-test-mail", "settings", "mail",
                               store::kOutcomeFailure, sent.error().message());
    return WriteError(response, 502, "mail_failed", sent.error().message());
  }
  server.auditor().AuditKind(request.context(), actor, "send-test-mail", "settings", "mail",
                             store::kOutcomeSuccess, "to " + *to);
  WriteJSONText(response, 200, R"({"status":"sent"})");
}

}  // namespace

// These keys serve requests, answers and the stored record alike. Renaming one would make
// LoadSetting ignore the value saved under the old key and fall back to the default.
void SecuritySettings::Describe(json::Form& form) {
  form.Field("session_idle_minutes", SessionIdleMinutes);
  form.Field("session_max_hours", SessionMaxHours);
  form.Field("password_reset_enabled", PasswordResetEnabled);
  form.Field("console_url", ConsoleURL);
}

// Collects every problem instead of stopping at the first, and replaces ConsoleURL with its normal
// form on the way. Both ends of each range are allowed: 5 and 1440 minutes pass, 4 and 1441 do
// not.
Status SecuritySettings::Validate() {
  domain::ValidationError invalid;
  if (SessionIdleMinutes < 5 || SessionIdleMinutes > 1440) {
    invalid.Add("session_idle_minutes", "must be between {} and {} minutes", 5, 1440);
  }
  if (SessionMaxHours < 1 || SessionMaxHours > 168) {
    invalid.Add("session_max_hours", "must be between {} and {} hours", 1, 168);
  }
  if (!ConsoleURL.empty()) {
    Result<std::string> normal = NormaliseConsoleURL(ConsoleURL);
    if (normal.ok()) {
      ConsoleURL = *normal;
    } else {
      invalid.Add("console_url", "{}", normal.error().message());
    }
  }
  // A URL that failed above is still not empty, so it is reported once, for its own fault, and not
  // also as missing.
  if (PasswordResetEnabled && ConsoleURL.empty()) {
    invalid.Add("console_url", "is required for password recovery: the link in the email is built "
                               "from it");
  }
  return invalid.OrNil();
}

void MailSettings::Describe(json::Form& form) {
  form.Field("host", Host);
  form.Field("port", Port);
  form.Field("security", Security);
  form.Field("username", Username);
  form.OmitEmpty("password", Password);
  // Left out when empty, which is what keeps the key out of answers after MailAnswer has cleared
  // it.
  form.Field("has_password", HasPassword);
  form.Field("from", From);
}

// Trims Host and From in place, so the trimmed text is what gets saved. An empty host passes
// without a sender, which lets the mail settings be cleared.
Status MailSettings::Validate() {
  Host = std::string(Trim(Host));
  From = std::string(Trim(From));
  domain::ValidationError invalid;
  if (!Host.empty()) {
    // A colon is refused because the port has its own field: "mail.example.com:25" fails here.
    if (Host.size() > 253 || Host.find_first_of(" \t\r\n/:@") != std::string::npos) {
      invalid.Add("host", "must be a host name or address");
    }
    if (From.empty()) invalid.Add("from", "is required to send mail");
  }
  if (Port < 1 || Port > 65535) invalid.Add("port", "must be between 1 and 65535");
  if (Security != "starttls" && Security != "tls" && Security != "none") {
    invalid.Add("security", "must be starttls, tls or none");
  }
  // A display name is allowed, as in the example sender, whereas ValidEmail takes a bare address
  // only.
  if (!From.empty() && !mail::ParseAddress(From).ok()) {
    invalid.Add("from", "must be an email address, such as {}", kSenderExample);
  }
  if (HasLineBreakOrNul(Username) || HasLineBreakOrNul(Password)) {
    invalid.Add("username", "must not contain line breaks");
  }
  if (!Username.empty() && Password.empty()) {
    invalid.Add("password", "is required when a user name is set");
  }
  return invalid.OrNil();
}

mail::Config MailSettings::ToConfig() const {
  return {.Host = Host, .Port = Port, .Security = Security, .Username = Username,
          .Password = Password, .From = From};
}

Result<std::string> NormaliseConsoleURL(std::string_view text) {
  text = Trim(text);
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Error("is not a URL");
  }
  if (!ValidEscapes(text)) return Error("is not a URL");
  // The scheme, when the text has one: letters first, then letters, digits, "+", "-", ".".
  std::string scheme;
  std::string_view rest = text;
  // A colon alone does not prove a scheme: "localhost:8676" yields "localhost" here and is then
  // refused for not being https.
  if (const size_t colon = text.find(':');
      colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(text[0]))) {
    const std::string_view candidate = text.substr(0, colon);
    if (candidate.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                    "0123456789+-.") == std::string_view::npos) {
      scheme = ToLower(candidate);
      rest = text.substr(colon + 1);
    }
  }
  if (scheme != "https") return Errorf("must be an https URL, such as {}", kURLExample);
  if (!rest.starts_with("//")) return Error("must name a host");
  rest.remove_prefix(2);
  // The authority ends at the first slash, question mark or hash, so an "@" later in the path is
  // not taken for credentials.
  const size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // The last "@" ends the user part. Credentials are refused only further down, after the host and
  // port have been checked.
  const size_t at = authority.rfind('@');
  const std::string_view host_port =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host = host_port;
  std::string_view port;
  // A bracketed IPv6 address contains colons itself, so the port is looked for only after the
  // bracket: "[::1]:8676" gives host "::1" and port "8676".
  if (host_port.starts_with('[')) {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return Error("is not a URL");
    host = host_port.substr(1, close - 1);
    const std::string_view tail = host_port.substr(close + 1);
    if (!tail.empty() && !tail.starts_with(':')) return Error("is not a URL");
    if (!tail.empty()) port = tail.substr(1);
  } else if (const size_t colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (port.find_first_not_of("0123456789") != std::string_view::npos) return Error("is not a URL");
  if (host.find_first_of(" \"<>\\^`{|}") != std::string_view::npos) return Error("is not a URL");
  if (host.empty()) return Error("must name a host");
  if (at != std::string_view::npos) return Error("must not contain credentials");
  // Once this has passed, `after` is either empty or a path that begins with a slash.
  if (after.find_first_of("?#") != std::string_view::npos) {
    return Error("must not have a query or fragment");
  }
  std::string path = EscapedPath(after);
  while (path.ends_with('/')) path.pop_back();
  return "https://" + std::string(host_port) + path;
}

// Returns the trimmed address, or an empty string for blank input, which is a success; callers
// that need an address must test for it.
Result<std::string> ValidEmail(std::string_view text) {
  const std::string_view trimmed = Trim(text);
  if (trimmed.empty()) return std::string();
  Result<mail::Address> parsed = mail::ParseAddress(trimmed);
  if (!parsed.ok() || !parsed->Name.empty() || parsed->Mailbox != trimmed || trimmed.size() > 254 ||
      trimmed.starts_with('<')) {
    return Errorf("must be an email address, such as {}", kEmailExample);
  }
  return std::string(trimmed);
}

// The lock is held while loading, so concurrent first callers read the database once. A failed
// load is not cached, and the next call tries again.
std::pair<SecuritySettings, Status> SecuritySettingsOf(const Server& server, const Context& ctx) {
  AccountState& state = server.accounts();
  std::lock_guard lock(state.settings_mutex);
  if (state.security) return {*state.security, {}};
  SecuritySettings settings;
  if (const Status loaded = LoadSetting(server, ctx, kSecurityKey, settings); !loaded.ok()) {
    // Answers with fresh defaults, because the failed read may have filled `settings` in part.
    return {SecuritySettings{}, loaded};
  }
  state.security = settings;
  return {settings, {}};
}

// The settings come back even when loading failed, so check the status before using them. They
// include the password and must go through MailAnswer before being sent to a client.
std::pair<MailSettings, Status> MailSettingsOf(const Server& server, const Context& ctx) {
  MailSettings settings;
  const Status loaded = LoadSetting(server, ctx, kMailKey, settings);
  settings.HasPassword = false;
  return {std::move(settings), loaded};
}

// The reference points into the server's configuration or its account state, so it must not be
// kept beyond the server.
const mail::Sender& MailerOf(const Server& server) {
  if (server.config().Mailer) return *server.config().Mailer;
  return *server.accounts().default_mailer;
}

// The lambdas hold the server by reference, so the handlers must not be called after it is gone.
void AddSettingsHandlers(Server& server, HandlerMap& handlers) {
  const auto bind = [&server](void (*handler)(Server&, http::ResponseWriter&, http::Request&)) {
    return [&server, handler](http::ResponseWriter& w, http::Request& r) { handler(server, w, r); };
  };
  handlers["getSecuritySettings"] = bind(GetSecurity);
  handlers["putSecuritySettings"] = bind(PutSecurity);
  handlers["getMailSettings"] = bind(GetMail);
  handlers["putMailSettings"] = bind(PutMail);
  handlers["testMail"] = bind(TestMail);
}

}  // namespace tormel::api
