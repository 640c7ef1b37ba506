/*
 * Decides who is behind a request and whether it may go on to its handler. AuthMW asks Identify,
 * which tries the daemon caller, the peer user, the Authorization header and then the session
 * cookie. The result goes into the request's context, where IdentityOf and ActorOf read it later,
 * so code that needs the caller must run behind AuthMW. Sessions live in the credential store;
 * Identify and the purge in Maintain measure them against the same Limits.
 */
#include "internal/api/identity.h"

#include "internal/api/accounts.h"
#include "internal/api/json_io.h"
#include "internal/api/routes.h"
#include "internal/api/server.h"
#include "internal/api/stream_hub.h"
#include "internal/store/credential_store.h"
#include "internal/store/role_store.h"
#include "pkg/base/text.h"
#include "pkg/extension/callers.h"

namespace tormel::api {
namespace {

constexpr std::string_view kSignIn = "sign in, or present a bearer token, to use this API";

// The value of the first cookie of that name, or empty.
std::string CookieOf(const http::Request& request, std::string_view name) {
  for (std::string_view header : request.headers().Values("Cookie")) {
    for (std::string_view pair : Split(header, ';')) {
      pair = Trim(pair);
      const size_t equals = pair.find('=');
      if (equals == std::string_view::npos || pair.substr(0, equals) != name) continue;
      std::string_view value = pair.substr(equals + 1);
      // One pair of surrounding quotes is dropped. The size test keeps a lone quote from counting
      // as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return {};
}

// Cleans as a path with a leading "/", without a trailing "/".
std::string PublicPathOf(std::string_view path) {
  // Gives PublicRoute a single spelling to compare: "/api/v1/health/" becomes "/api/v1/health".
  // The size test below leaves "/" itself whole.
  std::string clean = CleanPath("/" + std::string(path));
  if (clean.size() > 1 && clean.ends_with('/')) clean.pop_back();
  return clean;
}

}  // namespace

Identity IdentityOf(const http::Request& request) {
  const Identity* identity = request.context().Value<Identity>();
  return identity ? *identity : Identity{};
}

bool PublicRoute(const http::Request& request) {
  const std::string path = PublicPathOf(request.path());
  // The slash in the prefix matters: "/api/v1/nodes" is held back, while "/apiary" counts as
  // outside the API and is public.
  if (path != "/api" && !path.starts_with("/api/")) return true;
  const std::string& method = request.method();
  // Each public API path is tied to its methods. A path not named here ends at false, so a new
  // route stays closed until it is added.
  if (path == "/api/v1/health") return method == "GET" || method == "HEAD";
  if (path == "/api/v1/session") return method == "GET";
  if (path == "/api/v1/login" || path == "/api/v1/password-reset/request" ||
      path == "/api/v1/password-reset/confirm") {
    return method == "POST";
  }
  return false;
}

std::string OnBehalfOf(const http::Request& request) {
  std::string_view name = Trim(request.headers().Get("X-TORMEL-On-Behalf-Of"));
  name = name.substr(0, 48);
  for (char c : name) {
    // One other byte discards the whole name. As "@" is refused, "alice@host" yields nothing, and
    // the text that AuthMW appends to the actor cannot look like a user with an address.
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == ' ' || c == '-' || c == '.' || c == '_';
    if (!fine) return {};
  }
  return std::string(name);
}

bool HostAffecting(std::string_view pattern) {
  if (pattern == "POST /api/v1/nodes/{id}/shutdown" || pattern == "POST /api/v1/nodes/{id}/restart") {
    return true;
  }
  const auto& table = PermissionTable();
  auto found = table.find(pattern);
  if (found == table.end() || !found->second.need) return false;
  const rbac::Group& group = found->second.need->Group;
  return group == rbac::kUsers || group == rbac::kSettings || group == rbac::kHostConsole;
}

SessionLimits Server::Limits() const {
  const auto [security, read] = SecuritySettingsOf(*this, Context());
  if (!read.ok()) log_.Error("reading the security settings", "error", read.error());
  SessionLimits limits{std::chrono::minutes(security.SessionIdleMinutes),
                       std::chrono::hours(security.SessionMaxHours)};
  // The configured lifetime can shorten the stored maximum but not extend it: with 12 hours
  // stored, 8 configured gives 8, and 24 configured leaves 12. Zero or less sets no limit.
  if (cfg_.SessionTTL > Duration::zero() && cfg_.SessionTTL < limits.maximum) {
    limits.maximum = cfg_.SessionTTL;
  }
  return limits;
}

void Server::Maintain(const Context& ctx) {
  const Time now = now_();
  limiter_.Prune(now);
  PruneResetLimiter(*this, now);
  if (st_ == nullptr) return;
  const SessionLimits limits = Limits();
  const store::CredentialStore credentials(*st_);
  // The limits become points in time: at 20:00, a maximum of 12 hours and an idle limit of 30
  // minutes give the cutoffs 08:00 and 19:30.
  if (Result<int64_t> purged = credentials.PurgeSessions(ctx, now - limits.maximum, now - limits.idle);
      !purged.ok()) {
    log_.Warn("purging expired sessions", "error", purged.error());
  } else if (*purged > 0) {
    log_.Debug("purged expired sessions", "count", *purged);
  }
  if (Result<int64_t> purged = credentials.PurgePasswordResets(ctx, now); !purged.ok()) {
    log_.Warn("purging expired password-reset links", "error", purged.error());
  } else if (*purged > 0) {
    log_.Debug("purged expired password-reset links", "count", *purged);
  }
}

void Server::ClearCookie(http::ResponseWriter& response, const http::Request& request) const {
  std::string cookie = std::string(kSessionCookie) + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict";
  if (request.tls()) cookie += "; Secure";
  response.header().Add("Set-Cookie", std::move(cookie));
}

Result<std::optional<Identity>> Server::Identify(http::ResponseWriter& response,
                                                 const http::Request& request) const {
  // Three outcomes: an identity, an empty optional when nobody was identified, and an error when
  // the store failed, which AuthMW answers with 500 and not 401.
  const Context& ctx = request.context();
  if (extension::DaemonCallerOf(ctx)) return std::optional(Identity{"tormeld", "daemon"});
  if (const extension::PeerUser* peer = extension::PeerUserOf(ctx)) {
    return std::optional(Identity{peer->User, "peer"});
  }
  const std::string_view authorization = request.headers().Get("Authorization");
  if (!authorization.empty() && st_) {
    // "Bearer " is 7 characters, so the size test demands a token after it. Another scheme leaves
    // valid false and is treated like a wrong token.
    const bool bearer = authorization.starts_with("Bearer ") && authorization.size() > 7;
    bool valid = false;
    if (bearer) {
      valid = TRY(store::CredentialStore(*st_).VerifyAPIToken(ctx, authorization.substr(7)));
    }
    if (valid) return std::optional(Identity{"token", "token"});
    // Without sign-in a wrong token is ignored, and the cookie may still identify.
    if (cfg_.RequireAuth) return std::optional<Identity>();
  }
  const std::string token = CookieOf(request, kSessionCookie);
  if (token.empty() || !st_) return std::optional<Identity>();
  if (token.size() != kSessionTokenLength) {
    ClearCookie(response, request);
    return std::optional<Identity>();
  }
  const store::CredentialStore credentials(*st_);
  Result<store::Session> session = credentials.LookupSession(ctx, token);
  if (session.Is(store::ErrNotFound)) {
    ClearCookie(response, request);
    return std::optional<Identity>();
  }
  // Unlike an unknown session, a store failure leaves the cookie in place, so the browser can
  // present it again once the store answers.
  if (!session.ok()) return session.error();
  const SessionLimits limits = Limits();
  const Time now = now_();
  const Time end = session->CreatedAt + limits.maximum;
  // Reaching a limit already ends the session: with 30 idle minutes and a last use at 10:00, a
  // request at 10:30 is too late.
  if (!(now < end) || now - session->LastUsedAt >= limits.idle) {
    if (const Status deleted = credentials.DeleteSession(ctx, token); !deleted.ok()) {
      log_.Debug("deleting an expired session", "error", deleted.error());
    }
    streams_->EndSession(token);
    ClearCookie(response, request);
    return std::optional<Identity>();
  }
  Time last_use = session->LastUsedAt;
  // Use is recorded only when the stored time is at least a minute old, so a burst of requests
  // costs one write. The idle limit therefore counts from a time that may lag real use by just
  // under 60 seconds.
  if (now - last_use >= 60s) {
    if (const Status touched = credentials.TouchSession(ctx, token, now); touched.ok()) {
      last_use = now;
    } else {
      log_.Warn("recording session use", "error", touched.error());
    }
  }
  // The absolute end caps the idle end: with an end at 18:00, a last use at 17:50 and 30 idle
  // minutes, it is 18:00, not 18:20.
  Identity identity{session->User, "session", end, std::min(last_use + limits.idle, end), token};
  return std::optional(std::move(identity));
}

http::Handler Server::AuthMW(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& response, http::Request& request) {
    const std::string client = HostOnly(request.peer());
    Result<std::optional<Identity>> identified = Identify(response, request);
    if (!identified.ok()) {
      return WriteError(response, 500, "internal", identified.error().message());
    }
    const bool required = cfg_.RequireAuth;
    // An Authorization header that identified nobody is refused even on a public route, instead of
    // passing as an anonymous request.
    if (required && !request.headers().Get("Authorization").empty() && !*identified) {
      return WriteError(response, 401, "unauthorized", "invalid token");
    }
    Identity identity = identified->value_or(Identity{});
    std::string actor;
    if (identity.Method == "peer") {
      actor = identity.User + " via " + extension::PeerUserOf(request.context())->Via;
    } else if (*identified) {
      actor = identity.User + "@" + client;
    } else if (required) {
      // On a public route the actor stays empty, and ActorOf then falls back to "anonymous@" and
      // the address.
      if (!PublicRoute(request)) return WriteError(response, 401, "unauthorized", kSignIn);
    } else {
      actor = "local@" + client;
    }
    if (!actor.empty()) {
      if (std::string behalf = OnBehalfOf(request); !behalf.empty()) actor += " via " + behalf;
    }
    std::string user = identity.User;
    if (user.empty() && !required) user = "local";
    // Must come before the audit call below, because ActorOf takes the actor from this context.
    request.SetContext(request.context()
                           .WithValue(identity)
                           .WithValue(extension::RequestIdentity{user, actor}));

    if (!required && identity.Method == "none") {
      std::optional<Router::Match> match = router_.Find(request);
      if (match && HostAffecting(*match->pattern)) {
        return WriteError(response, 401, "unauthorized", "sign in to use this");
      }
    }
    const auto [allowed, refusal] = Authorised(request);
    if (allowed) return next(response, request);
    // An unidentified caller gets 401, since signing in may help. An identified one gets 403 and
    // an audit entry.
    if (identity.Method == "none" && required) {
      return WriteError(response, 401, "unauthorized", kSignIn);
    }
    auditor_.Audit(request.context(), ActorOf(request), "refused", request.path(),
                   store::kOutcomeRefused, refusal);
    WriteError(response, 403, "forbidden", refusal);
  };
}

void Server::SessionStatus(http::ResponseWriter& response, http::Request& request) {
  const Identity identity = IdentityOf(request);
  json::Value body = json::Value::object();
  body["auth_required"] = cfg_.RequireAuth;
  body["authenticated"] = identity.Method != "none";
  body["method"] = identity.Method;
  if (identity.Method == "session") {
    body["user"] = identity.User;
    body["expires_at"] = identity.ExpiresAt.FormatSeconds();
    body["idle_expires_at"] = identity.IdleExpiresAt.FormatSeconds();
  }
  WriteJSONText(response, 200, json::Dump(body));
}

void Server::Logout(http::ResponseWriter& response, http::Request& request) {
  const Identity identity = IdentityOf(request);
  if (identity.Method == "session" && st_) {
    // Deleted first: on failure the handler returns with the cookie untouched, so the client can
    // try again. The streams end once the session is gone from the store.
    if (const Status deleted = store::CredentialStore(*st_).DeleteSession(request.context(),
                                                                          identity.cookie);
        !deleted.ok()) {
      return WriteDomainError(response, deleted.error());
    }
    EndStreamsOfSession(identity.cookie);
    auditor_.AuditKind(request.context(), ActorOf(request), "logout", "session",
                       AuditName(identity.User), store::kOutcomeSuccess, "");
  }
  ClearCookie(response, request);
  response.WriteHeader(204);
}

}  // namespace tormel::api
