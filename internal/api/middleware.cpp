/*
 * Wraps HTTP handlers in layers: each function takes the next handler and returns one that does
 * its own step around the call. Two of them can refuse a request, which they do by writing an
 * error and returning without calling next. Their decisions come from OriginRules, which compares
 * an Origin or a Host with a list of origins such as SelfOrigins derives from a listen address.
 * RecoverMW turns an exception from the layers inside it into a 500.
 */
#include "internal/api/middleware.h"

#include <arpa/inet.h>

#include <regex>

#include "internal/api/json_io.h"
#include "internal/api/listener.h"
#include "internal/api/server.h"
#include "pkg/base/text.h"

namespace tormel::api {
namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; frame-ancestors 'none'; "
    "base-uri 'none'; form-action 'none'; object-src 'none'";

constexpr std::string_view kDocumentTypes[] = {"application/yaml", "application/x-yaml",
                                               "text/yaml", "text/x-yaml"};

// inet_pton takes a bare address, so brackets and port must be gone first: "::1" is a literal
// here, "[::1]" is not.
bool IsIPLiteral(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Trims brackets from both ends without asking for a pair. Text that is empty or all brackets
// gives an empty host.
std::string StripBrackets(std::string_view host) {
  const size_t begin = host.find_first_not_of("[]");
  if (begin == std::string_view::npos) return {};
  return std::string(host.substr(begin, host.find_last_not_of("[]") - begin + 1));
}

bool IsSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

}  // namespace

// "[::1]:8676" gives "::1" and "8676". An IPv6 address needs its brackets and a port here, since
// its own last colon would otherwise be taken as the separator.
std::pair<std::string, std::string> SplitLastColon(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {StripBrackets(text), ""};
  return {StripBrackets(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::vector<std::string> SelfOrigins(std::string_view listen_address) {
  auto [host, port] = SplitLastColon(listen_address);
  // A wildcard or missing host is no name that a browser would have in its address bar, so the
  // loopback names stand in. "[::]" has lost its brackets by now and matches "::".
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  std::vector<std::string> hosts;
  if (host == "127.0.0.1") {
    hosts = {"127.0.0.1", "localhost", "[::1]"};
  } else {
    hosts = {host.find(':') != std::string::npos ? "[" + host + "]" : host};
  }
  std::vector<std::string> origins;
  for (const std::string& each : hosts) {
    origins.push_back("http://" + each + ":" + port);
    origins.push_back("https://" + each + ":" + port);
  }
  return origins;
}

std::string OriginOf(std::string_view referer) {
  const size_t scheme = referer.find("://");
  if (scheme == std::string_view::npos) return {};
  // The search starts after "://", or the slashes of the scheme would end the origin at once.
  const size_t end = referer.find_first_of("/?#", scheme + 3);
  return std::string(referer.substr(0, end));
}

bool OriginRules::AllowedOrigin(std::string_view origin, const http::Request& request) const {
  const std::string wanted = ToLower(origin);
  for (const std::string& own : origins) {
    if (ToLower(own) == wanted) return true;
  }
  if (!require_auth) return false;
  if (!request.headers().Has("Host")) return false;
  const std::string self = (request.tls() ? "https://" : "http://") + std::string(request.Host());
  return ToLower(self) == wanted;
}

bool OriginRules::OwnHost(std::string_view header) const {
  std::string host(header);
  // A header without a port fails to split and is used whole.
  if (Result<std::pair<std::string, std::string>> parts = SplitHostPort(header); parts.ok()) {
    host = parts->first;
  }
  host = StripBrackets(host);
  if (host.empty() || ToLower(host) == "localhost") return true;
  // Any address passes, not just the daemon's own: this check is about names.
  if (IsIPLiteral(host)) return true;
  for (const std::string& origin : origins) {
    const size_t scheme = origin.find("://");
    // An origin without "://" yields an empty host, which cannot match, as an empty Host has
    // returned above. Ports are not compared.
    const std::string_view rest =
        scheme == std::string::npos ? std::string_view() : std::string_view(origin).substr(scheme + 3);
    if (ToLower(SplitLastColon(rest).first) == ToLower(host)) return true;
  }
  return false;
}

bool DeclaresBody(const http::Request& request) {
  if (request.headers().Has("Transfer-Encoding")) return true;
  if (request.headers().Has("Content-Length")) {
    // A length that does not parse counts as 1, so the request is treated as having a body.
    return ParseInt<uint64_t>(request.headers().Get("Content-Length")).value_or(1) != 0;
  }
  return !request.body_consumed();
}

http::Handler Server::RecoverMW(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& response, http::Request& request) {
    try {
      next(response, request);
    } catch (const std::exception& failure) {
      log_.Error("panic in handler", "path", request.path(), "panic", failure.what());
      // Once a status has been set the answer has begun, so the failure is only logged.
      if (response.status() == 0) WriteError(response, 500, "internal", "internal error");
    } catch (...) {
      log_.Error("panic in handler", "path", request.path(), "panic", "unknown exception");
      if (response.status() == 0) WriteError(response, 500, "internal", "internal error");
    }
  };
}

http::Handler Server::SecurityHeadersMW(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& response, http::Request& request) {
    // Set before next runs, so that refusals and errors from further in carry these headers too.
    http::Headers& header = response.header();
    header.Set("X-Frame-Options", "DENY");
    header.Set("X-Content-Type-Options", "nosniff");
    if (request.tls() && !loopback_) header.Set("Strict-Transport-Security", "max-age=31536000");
    header.Set("Referrer-Policy", "no-referrer");
    header.Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    next(response, request);
  };
}

http::Handler Server::LogMW(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& response, http::Request& request) {
    const auto started = Context::Clock::now();
    next(response, request);
    // The path only: host-terminal tickets travel in the query.
    log_.Debug("request", "method", request.method(), "path", request.path(), "remote",
               HostOnly(request.peer()), "duration", Context::Clock::now() - started);
  };
}

http::Handler Server::HostMW(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& response, http::Request& request) {
    if (!cfg_.RequireAuth && !rules_.OwnHost(request.Host())) {
      WriteError(response, 421, "misdirected",
                 "this daemon is not reached under that name while it accepts unauthenticated "
                 "requests; use its address, or require authentication");
      return;
    }
    next(response, request);
  };
}

http::Handler Server::CSRFMW(http::Handler next) {
  return [this, next = std::move(next)](http::ResponseWriter& response, http::Request& request) {
    if (IsSafeMethod(request.method())) return next(response, request);
    std::string origin(request.headers().Get("Origin"));
    // With neither header, as from most command-line clients, the origin check is skipped.
    if (origin.empty()) origin = OriginOf(request.headers().Get("Referer"));
    if (!origin.empty() && !rules_.AllowedOrigin(origin, request)) {
      WriteError(response, 403, "forbidden_origin",
                 fmt::format("requests from {} are not accepted; the TORMEL console is served "
                             "from this daemon and is the only browser client it trusts",
                             origin));
      return;
    }
    if (DeclaresBody(request)) {
      std::string_view type = request.headers().Get("Content-Type");
      // Parameters are cut off: "application/json; charset=utf-8" compares as "application/json".
      // The comparison is case-sensitive.
      type = Trim(type.substr(0, type.find(';')));
      static const std::regex kUpload("^/api/v1/nodes/[^/]+/images$");
      const bool accepted =
          type == "application/json" ||
          std::find(std::begin(kDocumentTypes), std::end(kDocumentTypes), type) !=
              std::end(kDocumentTypes) ||
          (type == "application/octet-stream" && request.method() == "POST" &&
           std::regex_match(request.path(), kUpload));
      if (!accepted) {
        WriteError(response, 415, "unsupported_media_type",
                   "request bodies must be application/json, or application/yaml for a document");
        return;
      }
    }
    next(response, request);
  };
}

}  // namespace tormel::api
