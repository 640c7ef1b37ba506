/*
 * Signs users in over JSON, limits failed attempts and lets one sign-in per user run at a time.
 * Login decodes the body, takes the user's turn, asks the limiter whether the user or the address
 * is locked, and only then calls the authenticator. A refusal is recorded under both keys; success
 * ends the session named by the request's cookie, creates a new one and clears the user's
 * failures. The limiter and the turns each guard their map with a mutex of their own.
 */
#include "internal/api/login.h"

#include <algorithm>
#include <sstream>

#include "internal/api/server.h"
#include "internal/store/credential_store.h"
#include "pkg/base/json.h"
#include "pkg/base/text.h"

namespace tormel::api {
namespace {

std::vector<Time> Recent(const std::vector<Time>& times, Time now) {
  std::vector<Time> recent;
  for (Time at : times) {
    if (now - at < kFailureWindow) recent.push_back(at);
  }
  return recent;
}

struct Credentials {
  std::string Username;
  std::string Password;

  void Describe(json::Form& form) {
    form.Field("username", Username);
    form.Field("password", Password);
  }
};

void Wipe(std::string& secret) { std::fill(secret.begin(), secret.end(), '\0'); }

}  // namespace

std::optional<Time> LoginLimiter::Locked(Time now, const std::vector<std::string>& keys) const {
  std::lock_guard lock(mutex_);
  std::optional<Time> until;
  for (const std::string& key : keys) {
    auto found = attempts_.find(key);
    // A lock that ends exactly at `now` is over. Among those still running the latest end wins, so
    // the wait told to the client covers them all.
    if (found == attempts_.end() || !(now < found->second.locked_until)) continue;
    if (!until || *until < found->second.locked_until) until = found->second.locked_until;
  }
  return until;
}

bool LoginLimiter::Fail(Time now, const std::vector<std::string>& keys) {
  std::lock_guard lock(mutex_);
  bool locked = false;
  for (const std::string& key : keys) {
    Attempts& entry = attempts_[key];
    entry.failures = Recent(entry.failures, now);
    entry.failures.push_back(now);
    // Four failures within the window leave the key open and the fifth locks it. Clearing the list
    // means that five new ones are needed once the lock ends.
    if (entry.failures.size() >= size_t{kFailuresToLock}) {
      entry.locked_until = now + kLockTime;
      entry.failures.clear();
      locked = true;
    }
  }
  return locked;
}

void LoginLimiter::Succeed(const std::string& key) {
  std::lock_guard lock(mutex_);
  attempts_.erase(key);
}

void LoginLimiter::Prune(Time now) {
  std::lock_guard lock(mutex_);
  for (auto it = attempts_.begin(); it != attempts_.end();) {
    it->second.failures = Recent(it->second.failures, now);
    // A locked entry can have an empty list too, so the end of the lock is checked as well;
    // otherwise pruning would lift the lock early.
    const bool spent = it->second.failures.empty() && !(now < it->second.locked_until);
    it = spent ? attempts_.erase(it) : std::next(it);
  }
}

size_t LoginLimiter::size() const {
  std::lock_guard lock(mutex_);
  return attempts_.size();
}

LoginTurns::Turn::Turn(LoginTurns& turns, std::string key) : turns_(turns), key_(std::move(key)) {
  std::shared_ptr<State> state;
  {
    std::lock_guard lock(turns_.mutex_);
    std::shared_ptr<State>& slot = turns_.states_[key_];
    if (!slot) slot = std::make_shared<State>();
    // Counted while the table's mutex is held, so a finishing turn cannot erase the state this
    // caller is about to wait on. The wait itself comes after the block, because a finishing turn
    // needs that mutex to unlock.
    ++slot->holders;
    state = slot;
  }
  state->mutex.lock();
}

LoginTurns::Turn::~Turn() {
  std::lock_guard lock(turns_.mutex_);
  std::shared_ptr<State> state = turns_.states_.at(key_);
  state->mutex.unlock();
  if (--state->holders == 0) turns_.states_.erase(key_);
}

void Server::Login(http::ResponseWriter& response, http::Request& request) {
  request.SetBodyLimit(8192);
  Result<std::string> body = request.ReadWholeBody();
  if (!body.ok()) return WriteError(response, 400, "malformed", body.error().message());
  Credentials credentials;
  {
    json::Value value;
    try {
      std::istringstream in(*body);
      in >> value;
    } catch (const std::exception& failure) {
      Wipe(*body);
      return WriteError(response, 400, "malformed", fmt::format("json: {}", failure.what()));
    }
    Wipe(*body);
    Result<Credentials> decoded = json::FromValue<Credentials>(value, json::UnknownKeys::kRefuse);
    if (value.contains("password") && value["password"].is_string()) {
      Wipe(value["password"].get_ref<std::string&>());
    }
    if (!decoded.ok()) return WriteError(response, 400, "malformed", decoded.error().message());
    credentials = std::move(*decoded);
  }
  if (credentials.Username.empty() || credentials.Password.empty()) {
    Wipe(credentials.Password);
    return WriteError(response, 400, "malformed", "username and password are required");
  }
  const std::string client = HostOnly(request.peer());
  const std::string safe = AuditName(credentials.Username);
  const std::string actor = safe + "@" + client;
  const std::string user_key = "user:" + credentials.Username;
  const std::vector<std::string> keys = {user_key, "addr:" + client};
  const Context& ctx = request.context();
  // The answer below wipes the password on every way out.
  struct WipeOnExit {
    std::string& secret;
    ~WipeOnExit() { Wipe(secret); }
  } wipe{credentials.Password};
  // Taken before the lock check and kept until the answer is written, so parallel attempts for one
  // user are checked one by one. Of nine wrong ones sent together with no earlier failures, five
  // reach the authenticator and four get 429.
  LoginTurns::Turn turn(turns_, user_key);

  // Read after the wait for the turn, so that time spent queuing does not make it stale.
  const Time now = now_();
  if (std::optional<Time> until = limiter_.Locked(now, keys)) {
    log_.Debug("sign-in refused while locked", "user", safe, "addr", client);
    // The cast drops the fraction and the added 1 makes up for it: 299 s left gives 300, and 1 ms
    // left gives 1 instead of 0.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*until - now).count();
    response.header().Set("Retry-After", std::to_string(seconds + 1));
    return WriteError(response, 429, "locked", "too many failed sign-in attempts; try again later");
  }
  if (!cfg_.Authenticator) {
    auditor_.AuditKind(ctx, actor, "login", "session", safe, store::kOutcomeFailure,
                       "no authentication service is configured");
    return WriteError(response, 503, "auth_unavailable",
                      "this daemon has no authentication service configured");
  }
  Result<auth::Verdict> verdict =
      cfg_.Authenticator->Authenticate(ctx, credentials.Username, credentials.Password, client);
  // A service that cannot answer has not refused the password: this path returns before Fail and
  // brings no lock nearer.
  if (!verdict.ok()) {
    log_.Error("authentication service", "error", verdict.error());
    auditor_.AuditKind(ctx, actor, "login", "session", safe, store::kOutcomeFailure,
                       "authentication service unavailable");
    return WriteError(response, 503, "auth_unavailable", "the authentication service is unavailable");
  }
  if (!verdict->accepted) {
    const std::string reason = verdict->reason.empty() ? "invalid credentials" : verdict->reason;
    auditor_.AuditKind(ctx, actor, "login", "session", safe, store::kOutcomeRefused, reason);
    // The attempt that causes the lock still gets 401; the next one meets the 429 above.
    if (limiter_.Fail(now, keys)) {
      auditor_.AuditKind(ctx, actor, "login-lockout", "session", safe, store::kOutcomeRefused,
                         "sign-in locked for " + FormatDuration(kLockTime) +
                             " after repeated failures");
    }
    return WriteError(response, 401, "invalid_credentials", reason);
  }
  if (!st_) return WriteDomainError(response, Error("no state database"));
  const store::CredentialStore sessions(*st_);
  // Reached only after the password was accepted, so a refused sign-in leaves the earlier session
  // alone. A delete that fails is logged and the sign-in goes on.
  for (std::string_view header : request.headers().Values("Cookie")) {
    for (std::string_view pair : Split(header, ';')) {
      pair = Trim(pair);
      if (!pair.starts_with(std::string(kSessionCookie) + "=")) continue;
      const std::string_view old = pair.substr(kSessionCookie.size() + 1);
      if (old.empty()) continue;
      if (const Status deleted = sessions.DeleteSession(ctx, old); !deleted.ok()) {
        log_.Debug("ending the earlier session", "error", deleted.error());
      }
    }
  }
  const Time end = now + Limits().maximum;
  Result<std::string> token = sessions.NewSession(ctx, credentials.Username, client, now, end);
  if (!token.ok()) return WriteDomainError(response, token.error());
  // Only the user's entry goes; the address keeps its count, which may come from other names.
  limiter_.Succeed(user_key);
  std::string cookie = std::string(kSessionCookie) + "=" + *token + "; Path=/; HttpOnly; SameSite=Strict";
  // Browsers do not send a Secure cookie back over plain HTTP, so the attribute is added for TLS
  // alone.
  if (request.tls()) cookie += "; Secure";
  response.header().Add("Set-Cookie", std::move(cookie));
  auditor_.AuditKind(ctx, credentials.Username + "@" + client, "login", "session", safe,
                     store::kOutcomeSuccess, "");
  json::Value answer = json::Value::object();
  answer["expires_at"] = end.FormatSeconds();
  answer["user"] = credentials.Username;
  WriteJSONText(response, 200, json::Dump(answer));
}

}  // namespace tormel::api
