/*
 * Brings a request's path into one canonical form and picks the registered route that fits it
 * best. Handle parses a pattern once, into segments or a prefix; Find cleans the path, tries the
 * routes in turn and keeps the most specific, and Serve puts a redirect before that and a 404
 * after it. Paths are split while still escaped and decoded segment by segment, so an escaped
 * slash does not divide a segment. A Match points into the route list, so it must not be used
 * after a later Handle, which may move the routes.
 */
#include "internal/api/router.h"

#include "pkg/base/text.h"

namespace tormel::api {
namespace {

// "%2e" and "%2E" spell a dot too, and clients that escape them must not get past the cleaning.
bool IsDot(std::string_view segment, int dots) {
  // A segment with a malformed escape is compared as written, so it counts as ordinary text.
  std::string decoded = http::PercentDecode(segment).value_or(std::string(segment));
  return decoded == (dots == 1 ? "." : "..");
}

std::vector<std::string> SegmentsOf(std::string_view path) {
  std::vector<std::string> segments;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (std::string_view segment : Split(path, '/')) segments.emplace_back(segment);
  return segments;
}

}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  const std::vector<std::string_view> parts = Split(path, '/');
  for (std::string_view part : parts) {
    if (part.empty() || IsDot(part, 1)) continue;
    if (IsDot(part, 2)) {
      // A ".." with nothing left to remove is dropped: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  std::string clean = "/" + Join(kept, "/");
  // A final dot segment stands for a directory just as a final slash does, so "/a/b/.." becomes
  // "/a/" and not "/a".
  const std::string_view last = parts.back();
  const bool trailing = last.empty() || IsDot(last, 1) || IsDot(last, 2);
  if (trailing && clean != "/") clean += "/";
  return clean;
}

void Router::Handle(std::string pattern, http::Handler handler) {
  Route route;
  // Copied, not moved: the view taken next looks into the parameter until the segments are built.
  route.pattern = pattern;
  std::string_view path = pattern;
  if (const size_t blank = path.find(' '); blank != std::string_view::npos) {
    route.method = std::string(path.substr(0, blank));
    path = path.substr(blank + 1);
  }
  route.prefix = path.ends_with('/');
  // The final slash stays in the text, so "/api/" takes "/api/x" but neither "/api" nor "/apix".
  if (route.prefix) route.prefix_text = std::string(path);
  if (route.prefix) path.remove_suffix(1);
  for (const std::string& text : SegmentsOf(path)) {
    Segment segment{text};
    if (text.starts_with('{') && text.ends_with('}')) {
      segment.text = text.substr(1, text.size() - 2);
      segment.kind = Segment::Kind::kVariable;
      if (segment.text.ends_with("...")) {
        segment.text.resize(segment.text.size() - 3);
        segment.kind = Segment::Kind::kRest;
      }
    }
    route.segments.push_back(std::move(segment));
  }
  // Only "/" leaves nothing here. With no segments it loses to every longer prefix.
  if (path.empty()) route.segments.clear();
  route.handler = std::move(handler);
  routes_.push_back(std::move(route));
}

std::optional<std::map<std::string, std::string, std::less<>>> Router::Matches(
    const Route& route, std::string_view method, const std::vector<std::string>& raw) const {
  if (!MethodMatches(route, method)) return std::nullopt;
  std::map<std::string, std::string, std::less<>> values;
  size_t i = 0;
  for (const Segment& segment : route.segments) {
    // The rest ends the match at once, so segments after it in a pattern would be ignored. It may
    // be empty, and a malformed escape stays as written instead of failing the match.
    if (segment.kind == Segment::Kind::kRest) {
      std::vector<std::string> rest;
      for (size_t k = i; k < raw.size(); ++k) {
        rest.push_back(http::PercentDecode(raw[k]).value_or(raw[k]));
      }
      values[segment.text] = Join(rest, "/");
      return values;
    }
    if (i >= raw.size()) return std::nullopt;
    std::optional<std::string> decoded = http::PercentDecode(raw[i]);
    if (!decoded) return std::nullopt;
    if (segment.kind == Segment::Kind::kLiteral) {
      if (*decoded != segment.text) return std::nullopt;
    } else {
      // "/nodes/" ends in an empty segment, which must not pass as an "{id}".
      if (decoded->empty()) return std::nullopt;
      values[segment.text] = *decoded;
    }
    ++i;
  }
  return i == raw.size() ? std::optional(values) : std::nullopt;
}

bool Router::MethodMatches(const Route& route, std::string_view method) {
  return route.method.empty() || route.method == method ||
         (route.method == "GET" && method == "HEAD");
}

// An exact route beats a prefix, and the longer prefix beats the shorter. Between exact routes the
// leftmost differing kind decides, in the order of the Kind enum: "/nodes/discover" beats
// "/nodes/{id}" at the second segment.
bool Router::MoreSpecific(const Route& a, const Route& b) {
  if (a.prefix != b.prefix) return !a.prefix;
  if (a.prefix) {
    if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  } else {
    const size_t n = std::min(a.segments.size(), b.segments.size());
    for (size_t i = 0; i < n; ++i) {
      if (a.segments[i].kind != b.segments[i].kind) return a.segments[i].kind < b.segments[i].kind;
    }
    if (a.segments.size() != b.segments.size()) return a.segments.size() > b.segments.size();
  }
  return !a.method.empty() && b.method.empty();
}

std::optional<Router::Match> Router::Find(const http::Request& request) const {
  const std::string path = CleanPath(request.path());
  std::vector<std::string> raw = SegmentsOf(path);
  if (path == "/") raw.clear();
  const Route* best = nullptr;
  std::map<std::string, std::string, std::less<>> best_values;
  for (const Route& route : routes_) {
    std::optional<std::map<std::string, std::string, std::less<>>> values;
    if (route.prefix) {
      // Prefixes hold no variables: "/api/" takes every path that begins with it.
      if (path.starts_with(route.prefix_text) && MethodMatches(route, request.method())) {
        values.emplace();
      }
    } else {
      values = Matches(route, request.method(), raw);
    }
    if (!values) continue;
    // On a tie the route registered first stays.
    if (!best || MoreSpecific(route, *best)) {
      best = &route;
      best_values = std::move(*values);
    }
  }
  if (!best) return std::nullopt;
  return Match{&best->pattern, &best->handler, std::move(best_values)};
}

void Router::Serve(http::ResponseWriter& response, http::Request& request) const {
  const std::string clean = CleanPath(request.path());
  // Redirecting before the lookup means that handlers run only for clean paths.
  if (clean != request.path()) {
    std::string location = clean;
    if (!request.raw_query().empty()) location += "?" + request.raw_query();
    response.header().Set("Location", location);
    response.WriteHeader(301);
    return;
  }
  std::optional<Match> match = Find(request);
  if (!match) {
    http::ReplyText(response, 404, "404 page not found\n");
    return;
  }
  for (const auto& [name, value] : match->values) request.SetPathValue(name, value);
  (*match->handler)(response, request);
}

std::vector<std::string> Router::Patterns() const {
  std::vector<std::string> patterns;
  for (const Route& route : routes_) patterns.push_back(route.pattern);
  return patterns;
}

}  // namespace tormel::api
