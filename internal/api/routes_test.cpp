/*
 * Checks that the route table, the permission table and the router agree, and that requests get
 * the answers the rules promise. The first two tests ask the router and PermissionFor directly and
 * need neither a store nor a runtime manager. The last two send requests through the server's
 * whole handler chain into a recorder, so no socket is opened.
 */
#include "internal/api/routes.h"

#include <regex>
#include <set>

#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "internal/store/open.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"
#include "pkg/base/json.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using test::Must;

// Without a ui handler the server registers no "/" route, which the tests below rely on when they
// expect "/index.html" to match nothing.
std::unique_ptr<Server> MakeServer(store::Database* db = nullptr, http::Handler ui = {}) {
  Config config;
  config.UI = std::move(ui);
  return Must(Server::New(db, nullptr, std::move(config)));
}

// "GET /api/v1/nodes/{id}" as a request, with "s-{name}" in each variable.
http::Request SampleOf(const std::string& pattern) {
  // The pattern must hold a method and a blank, as every row does; the catch-all "/api/" would not
  // split properly.
  const size_t blank = pattern.find(' ');
  // "{id}" becomes "s-id" and "{rest...}" becomes "s-rest". The "s-" keeps a value from equalling
  // a literal segment such as "discover", which would lead to another route.
  std::string path = std::regex_replace(pattern.substr(blank + 1), std::regex(R"(\{(\w+)(\.\.\.)?\})"),
                                        "s-$1");
  http::Request request(pattern.substr(0, blank), path);
  request.headers().Set("Host", "127.0.0.1:8676");
  return request;
}

TEST(RoutesTest, EveryPatternHasItsRecordAndReachesItsHandler) {
  std::unique_ptr<Server> server = MakeServer();
  int public_routes = 0, with_subject = 0, node_guard = 0, space_guard = 0;
  std::set<std::string> patterns;
  for (const RouteRecord& route : RouteTable()) {
    SCOPED_TRACE(route.pattern);
    EXPECT_TRUE(patterns.insert(route.pattern).second) << "listed twice";
    http::Request request = SampleOf(route.pattern);
    std::optional<Router::Match> match = server->router().Find(request);
    // Fatal, because the next lines read through the match.
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(*match->pattern, route.pattern);
    const auto [record, found] = server->PermissionFor(request);
    EXPECT_TRUE(found);
    EXPECT_EQ(record.need, route.permission.need);
    EXPECT_EQ(record.subject, route.permission.subject);
    if (!route.permission.subject.empty()) {
      EXPECT_EQ(route.permission.subject, "id");
      EXPECT_EQ(match->values.at("id"), "s-id");
    }
    public_routes += route.permission.is_public();
    with_subject += !route.permission.subject.empty();
    node_guard += route.guard == Guard::kLocalNode;
    space_guard += route.guard == Guard::kLocalExecutionSpace;
  }
  // These totals change with the table. They catch a row whose guard or subject was forgotten,
  // which the comparisons in the loop cannot see, since both sides come from the same row.
  EXPECT_EQ(RouteTable().size(), 98u);
  EXPECT_EQ(public_routes, 7);
  EXPECT_EQ(with_subject, 26);
  EXPECT_EQ(node_guard, 19);
  EXPECT_EQ(space_guard, 19);

  // The router holds exactly the table, the fallback and nothing else without a console.
  std::set<std::string> registered;
  for (const std::string& pattern : server->router().Patterns()) registered.insert(pattern);
  // The order matters: the router is compared with the rows and "/api/" alone, and "/" joins only
  // afterwards, because the permission table has it even without a console.
  patterns.insert("/api/");
  EXPECT_EQ(registered, patterns);
  std::set<std::string> recorded;
  for (const auto& [pattern, record] : PermissionTable()) recorded.insert(pattern);
  patterns.insert("/");
  EXPECT_EQ(recorded, patterns);
  EXPECT_EQ(RouteTable()[24].handler, "getSystem");
}

struct MatchCase {
  std::string method;
  std::string target;
  std::string pattern;  // Empty: nothing matches.
  std::map<std::string, std::string, std::less<>> values = {};
};

TEST(RoutesTest, MatchingRules) {
  std::unique_ptr<Server> server = MakeServer();
  // In "/api/v1/nodes/x/%2e%2E/%2E/n1" the escaped ".." removes "x" and the escaped "."
  // disappears, which leaves id "n1". Without the "x" the same ".." removes "nodes", and
  // "/api/v1/n1" falls through to "/api/". "a%2Fb" stays one segment and is decoded only as a
  // value.
  const MatchCase cases[] = {
      {"POST", "/api/v1/nodes/discover", "POST /api/v1/nodes/discover"},
      {"GET", "/api/v1/nodes/discover", "GET /api/v1/nodes/{id}", {{"id", "discover"}}},
      {"HEAD", "/api/v1/health", "GET /api/v1/health"},
      {"DELETE", "/api/v1/health", "/api/"},
      {"GET", "/api/v1/nothing/here", "/api/"},
      {"GET", "/api/v1/via/n/api/v1/x", "GET /api/v1/via/{node}/{rest...}",
       {{"node", "n"}, {"rest", "api/v1/x"}}},
      {"PATCH", "/api/v1/via/n/api/v1/nodes/a%2Fb", "PATCH /api/v1/via/{node}/{rest...}",
       {{"node", "n"}, {"rest", "api/v1/nodes/a/b"}}},
      {"GET", "/api/v1/nodes/a%2Fb/volumes", "GET /api/v1/nodes/{id}/volumes", {{"id", "a/b"}}},
      {"GET", "/api/v1/execution-spaces/es%201", "GET /api/v1/execution-spaces/{id}",
       {{"id", "es 1"}}},
      {"GET", "/api/v1/nodes/./x/../local/status", "GET /api/v1/nodes/{id}/status",
       {{"id", "local"}}},
      {"GET", "/api/v1/nodes/x/%2e%2E/%2E/n1", "GET /api/v1/nodes/{id}", {{"id", "n1"}}},
      {"GET", "/api/v1/nodes/%2e%2e/n1", "/api/"},
      {"GET", "/api//v1/health", "GET /api/v1/health"},
      {"GET", "/index.html", ""},
      {"GET", "/api", ""},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    http::Request request(c.method, c.target);
    std::optional<Router::Match> match = server->router().Find(request);
    if (c.pattern.empty()) {
      EXPECT_FALSE(match.has_value());
      // Even with no route to reach, a record is found, and it is the public one.
      const auto [record, found] = server->PermissionFor(request);
      EXPECT_TRUE(found);
      EXPECT_TRUE(record.is_public());
      continue;
    }
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(*match->pattern, c.pattern);
    EXPECT_EQ(match->values, c.values);
  }
}

TEST(RoutesTest, ServedAnswers) {
  // Destroyed in reverse order: the server goes before the database it points to, and that before
  // the directory holding its file.
  test::TempDir dir;
  std::unique_ptr<store::Database> db = Must(store::Open({}, dir.Path("state.db")));
  std::unique_ptr<Server> server = MakeServer(db.get());
  http::Handler handler = server->Handler();
  struct Case {
    std::string method;
    std::string target;
    int status;
    // An empty string is part of any body, so those rows check the status alone.
    std::string body;  // A part of it.
  } cases[] = {
      {"DELETE", "/api/v1/health", 404,
       R"({"code":"no_such_endpoint","message":"DELETE /api/v1/health is not an endpoint of this API"})"},
      {"HEAD", "/api/v1/health", 200, ""},
      {"GET", "/api/v1/health", 200, R"("status":"ok")"},
      {"GET", "/index.html", 404, "404 page not found\n"},
      {"GET", "/api/v1/nodes", 200, R"({"nodes":[]})"},
      {"GET", "/api/v1/./health?x=1", 301, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    http::Request request(c.method, c.target);
    request.headers().Set("Host", "127.0.0.1:8676");
    http::Recorder response;
    handler(response, request);
    EXPECT_EQ(response.status(), c.status);
    EXPECT_THAT(response.body(), HasSubstr(c.body));
    if (c.status == 301) {
      // Written for the single redirect in the table; it also shows that the query survives.
      EXPECT_EQ(response.sent_header().Get("Location"), "/api/v1/health?x=1");
    }
  }
}

TEST(RoutesTest, WithAConsoleOtherPathsGoToIt) {
  std::unique_ptr<Server> server = MakeServer(nullptr, [](http::ResponseWriter& w, http::Request&) {
    http::ReplyText(w, 200, "console\n");
  });
  http::Request request("GET", "/some/client/path");
  request.headers().Set("Host", "localhost:8676");
  http::Recorder response;
  server->Handler()(response, request);
  EXPECT_EQ(response.body(), "console\n");
  // The pattern lives in the router, so reading it through the temporary match is fine.
  EXPECT_EQ(*server->router().Find(request)->pattern, "/");
}

}  // namespace
}  // namespace tormel::api
