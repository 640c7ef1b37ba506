/*
 * Lets someone who forgot a password ask for a mailed link and then set a new password with it. A
 * request is answered with 202 before any account is looked up; a task in the daemon's group then
 * checks eligibility, stores a token, mails it and audits the outcome. A confirmation marks the
 * token used, hands the password to the authentication service, and puts the token back if that
 * service fails or refuses. Both handlers work on the server's account state: the limiter and the
 * slot count bound requests, and one mutex lets confirmations through one at a time.
 */
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <sstream>

#include "internal/api/accounts.h"
#include "internal/api/server.h"
#include "internal/store/credential_store.h"
#include "internal/store/settings_store.h"
#include "pkg/base/defer.h"
#include "pkg/base/json.h"
#include "pkg/base/task_group.h"
#include "pkg/base/text.h"

namespace tormel::api {
namespace {

// Shared by tokens of the wrong length and by unknown, used and expired ones, so the answer does
// not tell these cases apart.
constexpr std::string_view kInvalidToken =
    "this recovery link is not valid; it may have expired or been used already";
// Counted in bytes, after trimming.
constexpr size_t kMostUserName = 256;
// For what must still happen after a task's own time has run out.
constexpr Duration kCleanupLimit = 10s;

struct ResetRequest {
  std::string Username;
  void Describe(json::Form& form) { form.Field("username", Username); }
};

// DecodeAtMost overwrites the parsed member called "password" by that name, so a rename here has
// to be made there too.
struct ResetConfirmation {
  std::string Token;
  std::string Password;
  void Describe(json::Form& form) {
    form.Field("token", Token);
    form.Field("password", Password);
  }
};

void Wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

// Reads the first JSON value of a body of at most `limit` bytes; unknown members are refused.
template <class T>
bool DecodeAtMost(http::ResponseWriter& response, http::Request& request, size_t limit,
                  T& target) {
  request.SetBodyLimit(limit);
  Result<std::string> body = request.ReadWholeBody();
  if (!body.ok()) {
    WriteError(response, 400, "malformed", body.error().message());
    return false;
  }
  json::Value value;
  try {
    std::istringstream in(*body);
    in >> value;
  } catch (const std::exception& failure) {
    Wipe(*body);
    WriteError(response, 400, "malformed", fmt::format("json: {}", failure.what()));
    return false;
  }
  // The raw text holds the password as well, so it is overwritten on the failed parse above and
  // here, before a refused body can return early.
  Wipe(*body);
  Result<T> read = json::FromValue<T>(value, json::UnknownKeys::kRefuse);
  // Runs before `read` is checked, so the parsed copy is overwritten also when the body is
  // refused, say for an unknown member.
  if (value.is_object() && value.contains("password") && value["password"].is_string()) {
    Wipe(value["password"].get_ref<std::string&>());
  }
  if (!read.ok()) {
    WriteError(response, 400, "malformed", read.error().message());
    return false;
  }
  target = std::move(*read);
  return true;
}

// The code points of UTF-8 text; a byte that does not start a valid sequence is one of its own,
// U+FFFD.
std::vector<char32_t> CodePoints(std::string_view text) {
  std::vector<char32_t> points;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xE2 starts with 1110, hence three bytes. A
    // stray continuation byte such as 0x80 fits no pattern and gets 0, which counts as invalid.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3
                                    : (lead >> 3) == 0x1e ? 4 : 0;
    // Keeps the payload bits of the lead byte; each later byte adds six more. E2 82 AC gives 2,
    // then 2*64+2 = 130, then 130*64+44 = 8364, which is U+20AC.
    char32_t point = length == 1 ? lead : length == 2 ? lead & 0x1f : length == 3 ? lead & 0x0f
                                                                                  : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) valid = false;
      point = (point << 6) | (next & 0x3f);
    }
    if (valid) {
      // Indexed by length: the least value that needs that many bytes. C0 80 decodes to 0, below
      // 0x80, and is rejected as overlong; surrogates and values above U+10FFFF are rejected too.
      static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = point >= kLeast[length] && point <= 0x10ffff && !(point >= 0xd800 && point <= 0xdfff);
    }
    if (!valid) {
      points.push_back(0xfffd);
      // Steps over one byte, not `length`, so that a valid sequence right after the bad byte is
      // still found. C0 80 thus gives two U+FFFD.
      ++i;
      continue;
    }
    points.push_back(point);
    i += length;
  }
  return points;
}

// One representative per case-folding orbit: lower case of upper case, so that "ſ", "s" and "S"
// or "ς", "σ" and "Σ" meet.
char32_t Fold(char32_t point) {
  // Created once, on the first call, and kept for the life of the process. Passing it to the _l
  // functions makes the result independent of the process locale; if it cannot be created, only
  // ASCII letters are folded.
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  if (unicode == nullptr) return point < 0x80 ? static_cast<char32_t>(std::tolower(point)) : point;
  const auto wide = static_cast<wint_t>(point);
  return static_cast<char32_t>(towlower_l(towupper_l(wide, unicode), unicode));
}

// Compares point by point, so folding never changes a length: "ß" and "ss" have one and two points
// and differ.
bool EqualFold(std::string_view a, std::string_view b) {
  const std::vector<char32_t> left = CodePoints(a), right = CodePoints(b);
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (left[i] != right[i] && Fold(left[i]) != Fold(right[i])) return false;
  }
  return true;
}

// The window is half open: a time exactly `window` old is dropped, and one later than `now` is
// kept.
std::vector<Time> Within(const std::vector<Time>& times, Time now, Duration window) {
  std::vector<Time> kept;
  for (Time at : times) {
    if (now - at < window) kept.push_back(at);
  }
  return kept;
}

// Does the slow part of a reset request and returns the audit outcome with its detail; the client
// sees neither. Failure means that something could not be read, stored or sent, refusal that the
// account does not qualify. The steps go from reading to writing, so a token exists only once the
// account has passed every check and the mail settings are known.
std::pair<std::string, std::string> ProcessResetRequest(Server& server, const Context& ctx,
                                                        const std::string& name,
                                                        const std::string& client, Time now) {
  Result<RecoveryContext> context = LoadRecoveryContext(server, ctx);
  if (!context.ok()) return {store::kOutcomeFailure, "reading settings: " + context.error().message()};
  Result<std::vector<accounts::Account>> sign_in = SignInAccounts(server, context->policy.AdminGroup);
  if (!sign_in.ok()) {
    return {store::kOutcomeFailure, "reading the host's accounts: " + sign_in.error().message()};
  }
  if (!server.database()) return {store::kOutcomeFailure, "no state database"};
  store::Database& db = *server.database();
  Result<std::map<std::string, std::string>> emails = store::SettingsStore(db).UserEmails(ctx);
  if (!emails.ok()) return {store::kOutcomeFailure, emails.error().message()};
  const auto account = std::find_if(sign_in->begin(), sign_in->end(),
                                    [&](const accounts::Account& each) { return each.Username == name; });
  if (account == sign_in->end()) {
    return {store::kOutcomeRefused, "not-eligible: no account that may sign in has this name"};
  }
  const auto stored = emails->find(name);
  // An account without a stored address goes on with an empty one, and Eligibility judges it.
  const std::string email = stored == emails->end() ? std::string() : stored->second;
  if (const auto [eligible, reason] = Eligibility(*account, email, *context); !eligible) {
    return {store::kOutcomeRefused, "not-eligible: " + reason};
  }
  auto [mail, mail_read] = MailSettingsOf(server, ctx);
  if (!mail_read.ok()) return {store::kOutcomeFailure, mail_read.error().message()};
  const store::CredentialStore credentials(db);
  // The lifetime runs from `now`, the moment the request arrived, not from when the mail goes out.
  // The token has to be created first because the mail carries it; if sending fails, it is deleted
  // again below.
  Result<std::string> token =
      credentials.NewPasswordReset(ctx, name, client, now, now + kResetLinkLife);
  if (!token.ok()) return {store::kOutcomeFailure, "creating the link: " + token.error().message()};
  std::string_view base = context->security.ConsoleURL;
  while (base.ends_with('/')) base.remove_suffix(1);
  // The base has lost its trailing slashes, so a console URL with or without them gives exactly
  // one before the '#'.
  const std::string link = std::string(base) + "/#/reset-password?token=" + *token;
  const mail::Config config = mail.ToConfig();
  const mail::Message message{
      .From = config.From,
      .To = email,
      .Subject = "TORMEL password reset",
      .Body = fmt::format(
          "Someone asked to reset the password of your account on a TORMEL host.\n\nTo choose a "
          "new password, open this link:\n\n{}\n\nThe link works once, for {} minutes. The "
          "request came from {}.\n\nIf you did not ask for this, ignore this message: nothing "
          "changes unless\nthe link is used.\n",
          link, std::chrono::duration_cast<std::chrono::minutes>(kResetLinkLife).count(), client),
      .Date = now};
  if (const Status sent = MailerOf(server).Send(ctx, config, message); !sent.ok()) {
    // Also when the task's own time ran out, which is when mail most often fails.
    if (const Status deleted = credentials.DeletePasswordReset(Context().WithTimeout(kCleanupLimit),
                                                               *token);
        !deleted.ok()) {
      server.log().Debug("deleting an unsent recovery link", "error", deleted.error());
    }
    server.log().Error("sending a password recovery mail", "user", AuditName(name), "error",
                       sent.error());
    return {store::kOutcomeFailure, "sending mail: " + sent.error().message()};
  }
  return {store::kOutcomeSuccess, "sent"};
}

// Takes one slot without a lock, or returns false when none is free. The caller owes one increment
// of the same counter for each success.
bool TakeSlot(std::atomic<int>& slots) {
  int free = slots.load();
  while (free > 0) {
    // A failed exchange reloads `free`, so the loop decides on the current count. When two threads
    // see 1, one makes it 0; the other then reads 0 and leaves with false.
    if (slots.compare_exchange_weak(free, free - 1)) return true;
  }
  return false;
}

// Answers 202 for any well-formed name, whether or not the account exists, the limit is reached or
// a slot is free. What happens after that shows only in the log and the audit trail.
void RequestReset(Server& server, http::ResponseWriter& response, http::Request& request) {
  ResetRequest body;
  if (!DecodeAtMost(response, request, 4096, body)) return;
  const std::string name(Trim(body.Username));
  if (name.empty() || name.size() > kMostUserName) {
    return WriteError(response, 400, "malformed", "username is required");
  }
  const std::string client = HostOnly(request.peer());
  const Time now = server.Now();
  AccountState& state = server.accounts();
  // Both counts must have room: three requests for a name and ten from an address within
  // kResetWindow. The prefixes keep a user name from sharing a key with an address.
  const bool allowed =
      state.reset_limiter.Allow(now, {{"user:" + name, 3}, {"addr:" + client, 10}});
  WriteJSONText(response, 202, R"({"status":"accepted"})");

  const std::string actor = "anonymous@" + client;
  const std::string subject = AuditName(name);
  TaskGroup* tasks = server.config().Tasks;
  if (!allowed) {
    server.log().Debug("password recovery request over the limit", "user", subject, "addr", client);
    // Recorded here rather than on a task of its own: a flood of requests, which is what the limit
    // meets, must not become a flood of threads. The answer is written first.
    server.auditor().AuditKind(Context().WithTimeout(kCleanupLimit), actor,
                               "password-reset-requested", "user", subject, store::kOutcomeRefused,
                               "rate limited");
    return;
  }
  if (!TakeSlot(state.reset_slots)) {
    server.log().Warn("password recovery request dropped: too many in progress", "user", subject,
                      "addr", client);
    return;
  }
  // The task outlives this call, so it copies the strings and the time. It refers to `server` and
  // `state`, which must therefore outlive the task group.
  const auto work = [&server, &state, name, client, now, actor, subject](const Context& group) {
    // Declared first, so the slot is given back last, after the audit entry, and on every way out
    // of the task.
    Defer free_slot([&state] { ++state.reset_slots; });
    const Context limited = group.WithTimeout(kResetTaskLimit);
    const auto [outcome, detail] = ProcessResetRequest(server, limited, name, client, now);
    // A task cut short by its limit or by a stop is recorded all the same.
    server.auditor().AuditKind(Context().WithTimeout(kCleanupLimit), actor,
                               "password-reset-requested", "user", subject, outcome, detail);
  };
  // A task that was not started never reaches its Defer, so the slot taken above is returned here.
  if (!tasks || !tasks->Go("password recovery", work)) {
    ++state.reset_slots;
    server.log().Warn("password recovery request dropped: the daemon is stopping", "user", subject,
                      "addr", client);
  }
}

// Sets the password through a link. Whatever can be refused without touching the link is checked
// first, so a weak password or a missing authentication service leaves it usable for another try.
void ConfirmReset(Server& server, http::ResponseWriter& response, http::Request& request) {
  ResetConfirmation body;
  if (!DecodeAtMost(response, request, 8192, body)) return;
  Defer wipe([&body] { Wipe(body.Password); });
  if (body.Token.size() != kSessionTokenLength) {
    return WriteError(response, 400, "invalid_token", kInvalidToken);
  }
  const Context& ctx = request.context();
  if (!server.database()) return WriteDomainError(response, Error("no state database"));
  const store::CredentialStore credentials(*server.database());
  AccountState& state = server.accounts();
  // Held until the function returns, so that two confirmations in this process cannot both find
  // the same token unused and go on to set a password.
  std::lock_guard lock(state.reset_mutex);

  const Time now = server.Now();
  Result<store::PasswordReset> link = credentials.LookupPasswordReset(ctx, body.Token);
  // The link is already dead at the very instant of ExpiresAt.
  if (link.Is(store::ErrNotFound) || (link.ok() && (link->Used || !(now < link->ExpiresAt)))) {
    return WriteError(response, 400, "invalid_token", kInvalidToken);
  }
  if (!link.ok()) return WriteDomainError(response, link.error());
  const std::string actor = "anonymous@" + HostOnly(request.peer());
  const std::string& user = link->User;
  const std::string subject = AuditName(user);
  if (std::string problem = PasswordProblem(user, body.Password); !problem.empty()) {
    return WriteError(response, 400, "weak_password", problem);
  }
  // The cast gives null both when no authenticator is configured and when the configured one
  // cannot set passwords; either way the answer is 503.
  const auto* setter = dynamic_cast<const auth::PasswordSetter*>(server.config().Authenticator.get());
  if (!setter) {
    server.auditor().AuditKind(ctx, actor, "password-reset", "user", subject, store::kOutcomeFailure,
                               "no authentication service is configured");
    return WriteError(response, 503, "auth_unavailable",
                      "this daemon has no authentication service configured");
  }
  // Used before the password changes, so that no failure afterwards can leave it working.
  if (const Status used = credentials.UsePasswordReset(ctx, body.Token, now); !used.ok()) {
    // The lookup above found the token, but it can be gone by now; the client gets the same answer
    // as for an unknown one.
    if (used.Is(store::ErrNotFound)) return WriteError(response, 400, "invalid_token", kInvalidToken);
    return WriteDomainError(response, used.error());
  }
  // Makes the link usable again after the service failed or refused. If that fails too, it is only
  // logged, and the client still gets the answer about the password.
  const auto put_back = [&] {
    if (const Status released = credentials.ReleasePasswordReset(ctx, body.Token); !released.ok()) {
      server.log().Error("putting a recovery link back", "user", subject, "error", released.error());
    }
  };
  Result<auth::Verdict> verdict = setter->SetPassword(ctx, user, body.Password);
  if (!verdict.ok()) {
    put_back();
    server.log().Error("authentication service", "error", verdict.error());
    server.auditor().AuditKind(ctx, actor, "password-reset", "user", subject, store::kOutcomeFailure,
                               "authentication service unavailable");
    return WriteError(response, 503, "auth_unavailable", "the authentication service is unavailable");
  }
  if (!verdict->accepted) {
    put_back();
    server.auditor().AuditKind(ctx, actor, "password-reset", "user", subject, store::kOutcomeRefused,
                               verdict->reason);
    return WriteError(response, 422, "password_refused", verdict->reason);
  }
  int64_t ended = 0;
  // The password has already changed here, so a failure is logged and does not turn the answer
  // into an error.
  if (Result<int64_t> deleted = credentials.DeleteUserSessions(ctx, user); deleted.ok()) {
    ended = *deleted;
  } else {
    server.log().Error("ending sessions after a password reset", "user", subject, "error",
                       deleted.error());
  }
  server.EndStreamsOfUser(user);
  server.auditor().AuditKind(
      ctx, actor, "password-reset", "user", subject, store::kOutcomeSuccess,
      fmt::format("password set through a recovery link; {} session(s) ended", ended));
  WriteJSONText(response, 200, R"({"status":"changed"})");
}

}  // namespace

// Checks every key before it counts the request under any. A request refused for its address
// therefore does not use up the user's allowance, and refused requests do not prolong the block.
bool ResetLimiter::Allow(Time now, const std::map<std::string, int>& limits) {
  std::lock_guard lock(mutex_);
  for (const auto& [key, most] : limits) {
    std::vector<Time>& times = hits_[key];
    times = Within(times, now, kResetWindow);
    // With a limit of 3, the third request finds two earlier times and passes; the fourth finds
    // three and is refused.
    if (times.size() >= static_cast<size_t>(most)) return false;
  }
  for (const auto& [key, _] : limits) hits_[key].push_back(now);
  return true;
}

// Drops keys with no recent request. Allow creates an entry for each new name and address and
// erases none, so without this the map would keep growing.
void ResetLimiter::Prune(Time now) {
  std::lock_guard lock(mutex_);
  for (auto it = hits_.begin(); it != hits_.end();) {
    it->second = Within(it->second, now, kResetWindow);
    it = it->second.empty() ? hits_.erase(it) : std::next(it);
  }
}

size_t ResetLimiter::size() const {
  std::lock_guard lock(mutex_);
  return hits_.size();
}

// Returns the reason for refusing the password, or an empty string if it is acceptable. Length is
// counted in code points, so "é" is one character although it takes two bytes.
std::string PasswordProblem(std::string_view user, std::string_view password) {
  if (CodePoints(password).size() < kMinPasswordLength) {
    return fmt::format("the password must be at least {} characters", kMinPasswordLength);
  }
  if (EqualFold(password, user)) return "the password must not be the user name";
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it.
  if (password.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return "the password must not contain line breaks or NUL characters";
  }
  return {};
}

void PruneResetLimiter(Server& server, Time now) { server.accounts().reset_limiter.Prune(now); }

void AddRecoveryHandlers(Server& server, HandlerMap& handlers) {
  handlers["requestPasswordReset"] = [&server](http::ResponseWriter& w, http::Request& r) {
    RequestReset(server, w, r);
  };
  handlers["confirmPasswordReset"] = [&server](http::ResponseWriter& w, http::Request& r) {
    ConfirmReset(server, w, r);
  };
}

}  // namespace tormel::api
