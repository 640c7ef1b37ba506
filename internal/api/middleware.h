#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/http/request.h"

namespace tormel::api {

// The browser origins of the daemon itself, for a listen address: http and https for each of its
// names ("127.0.0.1", "localhost" and "[::1]" for 127.0.0.1 and for every interface).
std::vector<std::string> SelfOrigins(std::string_view listen_address);

// "scheme://host[:port]" of a Referer; empty when it has no "://".
std::string OriginOf(std::string_view referer);

// Split at the last ":"; no ":" leaves the port empty. The host loses its brackets.
std::pair<std::string, std::string> SplitLastColon(std::string_view text);

// What the origin and host checks know of the server.
struct OriginRules {
  std::vector<std::string> origins;
  bool require_auth = false;

  bool AllowedOrigin(std::string_view origin, const http::Request& request) const;
  // Whether a Host header names this daemon, while unauthenticated callers are accepted.
  bool OwnHost(std::string_view host) const;
};

// Whether a request carries a body: a non-zero or unknown length.
bool DeclaresBody(const http::Request& request);

}  // namespace tormel::api
