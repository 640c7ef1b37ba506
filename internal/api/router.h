#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/http/response.h"

namespace tormel::api {

// The path a request is served under: dot segments resolved, runs of slashes made one, a
// trailing slash kept. Encoded dots count as dots. The router redirects to it when it differs,
// and identification judges the same path.
std::string CleanPath(std::string_view path);

// Chooses a handler by method and path. A pattern is "METHOD /path" or "/path"; "{name}" takes
// one segment, "{name...}" the rest, and a path ending in "/" every path below it. Of several
// matches the most specific wins: literal segments beat variables, a method beats none. GET
// also answers HEAD. Path values are percent-decoded segment by segment.
class Router {
 public:
  struct Match {
    const std::string* pattern;
    const http::Handler* handler;
    std::map<std::string, std::string, std::less<>> values;
  };

  // Patterns are unique.
  void Handle(std::string pattern, http::Handler handler);

  // What a request would reach, without serving it; none when nothing matches.
  std::optional<Match> Find(const http::Request& request) const;

  // A path that is not clean is redirected; a request that matches nothing gets a plain 404.
  void Serve(http::ResponseWriter& response, http::Request& request) const;

  std::vector<std::string> Patterns() const;

 private:
  struct Segment {
    std::string text;  // Literal text, or the variable's name.
    enum class Kind { kLiteral, kVariable, kRest } kind = Kind::kLiteral;
  };
  struct Route {
    std::string pattern;
    std::string method;
    std::vector<Segment> segments;
    bool prefix = false;  // The path ended in "/".
    std::string prefix_text;
    http::Handler handler;
  };

  std::optional<std::map<std::string, std::string, std::less<>>> Matches(
      const Route& route, std::string_view method, const std::vector<std::string>& raw) const;
  static bool MethodMatches(const Route& route, std::string_view method);
  static bool MoreSpecific(const Route& a, const Route& b);

  std::vector<Route> routes_;
};

}  // namespace tormel::api
