#pragma once

#include <string>

#include "internal/http/request.h"
#include "pkg/base/time.h"

namespace tormel::api {

inline constexpr std::string_view kSessionCookie = "tormel_session";
inline constexpr size_t kSessionTokenLength = 43;

// Who made a request. Method is "none", "session", "token", "peer" or "daemon".
struct Identity {
  std::string User;
  std::string Method = "none";
  Time ExpiresAt;      // A session's absolute end.
  Time IdleExpiresAt;  // A session's idle end, never after ExpiresAt.
  std::string cookie;  // A session's token, for logout.
};

// The identity stored with the request; Method "none" when there is none.
Identity IdentityOf(const http::Request& request);

// How long sessions last: idle, and at most in all.
struct SessionLimits {
  Duration idle;
  Duration maximum;
};

// Whether an unidentified caller may reach the path when sign-in is required.
bool PublicRoute(const http::Request& request);

// The name that the caller says it acts for (X-TORMEL-On-Behalf-Of), or empty.
std::string OnBehalfOf(const http::Request& request);

// The routes that act on the host's accounts, settings, terminal or power: they need an
// identified caller even where sign-in is not required.
bool HostAffecting(std::string_view pattern);

// The value of `{name}` of `pattern` in `path`, as it stands there; empty when the pattern has no
// such variable or another number of segments.
std::string PathValueOf(std::string_view path, std::string_view name, std::string_view pattern);

}  // namespace tormel::api
