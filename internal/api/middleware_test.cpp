/*
 * Sends requests through the whole handler of a Server and checks the status, headers, body and
 * log that come back, so the middleware is tested as it is stacked there and not layer by layer.
 * Fixture builds the Server with a small test route in the console's place, and Make builds
 * requests whose Host suits the default listen address. The table tests build a new Fixture for
 * each case, since the address and the authentication setting are fixed when the Server is made.
 * SelfOrigins and OriginOf are also called directly.
 */
#include "internal/api/middleware.h"

#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using test::Must;

// Written out again instead of shared with the middleware, so a change of the policy has to be
// made in both places to pass.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'; object-src 'none'";

// The log is declared before the server and the handler, so it is destroyed after them and
// outlives whatever they still write.
struct Fixture {
  explicit Fixture(std::string addr = "127.0.0.1:8676", bool require_auth = false,
                   std::vector<std::string> extra = {}) {
    Config config;
    config.Addr = std::move(addr);
    config.RequireAuth = require_auth;
    config.ExtraOrigins = std::move(extra);
    config.Log = log.logger();
    // The console's place holds test routes: one that throws, one that echoes.
    config.UI = [](http::ResponseWriter& response, http::Request& request) {
      if (request.path() == "/boom") throw std::runtime_error("kaboom");
      http::ReplyText(response, 200, "reached\n");
    };
    server = Must(Server::New(nullptr, nullptr, std::move(config)));
    handler = server->Handler();
  }

  http::Recorder Call(http::Request& request) {
    http::Recorder response;
    handler(response, request);
    return response;
  }

  test::CapturedLog log;
  std::unique_ptr<Server> server;
  http::Handler handler;
};

// The default Host is an address literal and passes the host check, so a test that is not about
// hosts need not set one.
http::Request Make(std::string method, std::string target, std::string host = "127.0.0.1:8676") {
  http::Request request(std::move(method), std::move(target));
  request.headers().Set("Host", std::move(host));
  return request;
}

TEST(MiddlewareTest, SecurityHeadersOnEveryAnswerAndServingGoesOnAfterAThrow) {
  Fixture fixture;
  // Covers a route that throws, one that answers and a path under the API prefix. For "/boom" the
  // headers must already be set when the exception leaves the route, since the 500 is written on
  // the same response.
  for (std::string_view path : {"/boom", "/page", "/api/v1/nope"}) {
    SCOPED_TRACE(path);
    http::Request request = Make("GET", std::string(path));
    http::Recorder response = fixture.Call(request);
    const http::Headers& header = response.sent_header();
    EXPECT_EQ(header.Get("X-Frame-Options"), "DENY");
    EXPECT_EQ(header.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header.Get("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header.Get("Content-Security-Policy"), kPolicy);
    EXPECT_FALSE(header.Has("Strict-Transport-Security"));
    if (path == "/boom") {
      EXPECT_EQ(response.status(), 500);
      EXPECT_EQ(response.body(), "{\"code\":\"internal\",\"message\":\"internal error\"}\n");
    }
  }
  // The client sees just "internal error"; the text of the exception goes to the log.
  EXPECT_THAT(fixture.log.text(), HasSubstr("msg=\"panic in handler\" path=/boom panic=kaboom"));
}

TEST(MiddlewareTest, StrictTransportSecurityOnlyOverTLSAwayFromLoopback) {
  struct Case {
    std::string addr;
    bool tls;
    bool hsts;
  } cases[] = {
      {"0.0.0.0:8676", true, true},
      {"0.0.0.0:8676", false, false},
      {"127.0.0.1:8676", true, false},
      {"[::1]:8676", true, false},
  };
  for (const Case& c : cases) {
    Fixture fixture(c.addr);
    // "a" is neither an address nor a listed name, so these requests are refused with 421. The
    // status is not checked: the header has to be right on a refusal as well.
    http::Request request = Make("GET", "/page", "a");
    request.SetTLS(c.tls);
    http::Recorder response = fixture.Call(request);
    EXPECT_EQ(response.sent_header().Get("Strict-Transport-Security"),
              c.hsts ? "max-age=31536000" : "")
        << c.addr << " tls " << c.tls;
  }
}

TEST(MiddlewareTest, HostCheckWhileUnauthenticatedCallersAreAccepted) {
  struct Case {
    std::string host;
    bool require_auth;
    bool passes;
  } cases[] = {
      {"localhost:8676", false, true},     {"LOCALHOST:8676", false, true},
      {"127.0.0.1:8676", false, true},     {"10.1.2.3", false, true},
      {"[fd00::7]:8676", false, true},     {"", false, true},
      {"dev.example:5173", false, true},   {"evil.example:8676", false, false},
      {"evil.example", false, false},      {"evil.example:8676", true, true},
  };
  for (const Case& c : cases) {
    Fixture fixture("127.0.0.1:8676", c.require_auth, {"http://dev.example:5173"});
    http::Request request = Make("GET", "/page", c.host);
    http::Recorder response = fixture.Call(request);
    EXPECT_EQ(response.status(), c.passes ? 200 : 421) << c.host;
    if (!c.passes) {
      EXPECT_THAT(response.body(), HasSubstr("\"code\":\"misdirected\""));
    }
  }
}

// The fields after status have defaults, so a case names an address, authentication or TLS only
// where it departs from them.
struct OriginCase {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  int status;  // 0: any answer of the route itself.
  std::string addr = "127.0.0.1:8676";
  bool require_auth = false;
  bool tls = false;
};

TEST(MiddlewareTest, OriginAndMediaTypeOfBrowserRequests) {
  const std::string json = "application/json";
  const OriginCase cases[] = {
      {"POST", "/page", {}, 200},
      {"POST", "/page", {{"Origin", "http://localhost:8676"}}, 200},
      {"POST", "/page", {{"Origin", "http://LOCALHOST:8676"}}, 200},
      {"POST", "/page", {{"Origin", "http://evil.example"}}, 403},
      {"GET", "/page", {{"Origin", "http://evil.example"}}, 200},
      {"OPTIONS", "/page", {{"Origin", "http://evil.example"}}, 200},
      {"POST", "/page", {{"Referer", "http://evil.example/x?y"}}, 403},
      {"POST", "/page", {{"Referer", "http://127.0.0.1:8676/#/audit"}}, 200},
      {"POST", "/page", {{"Referer", "evil.example/x"}}, 200},
      {"POST", "/page", {{"Origin", "http://[::1]:8676"}}, 200, "[::1]:8676"},
      {"POST", "/page", {{"Origin", "https://tormel.example:8676"}, {"Host", "tormel.example:8676"}},
       200, "0.0.0.0:8676", true, true},
      {"POST", "/page", {{"Origin", "http://tormel.example:8676"}, {"Host", "tormel.example:8676"}},
       403, "0.0.0.0:8676", true, true},
      {"POST", "/page", {{"Origin", "https://192.0.2.1:8676"}, {"Host", "192.0.2.1:8676"}},
       403, "127.0.0.1:8676", false, true},
      {"PUT", "/page", {{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "2"}}, 200},
      {"PUT", "/page", {{"Content-Type", "APPLICATION/JSON"}, {"Content-Length", "2"}}, 415},
      {"PUT", "/page", {{"Content-Type", "text/yaml"}, {"Content-Length", "2"}}, 200},
      {"PUT", "/page", {{"Content-Type", "text/plain"}, {"Transfer-Encoding", "chunked"}}, 415},
      {"POST", "/api/v1/nodes/n1/images", {{"Content-Type", "application/octet-stream"}, {"Content-Length", "9"}}, 0},
      {"PUT", "/api/v1/nodes/n1/images", {{"Content-Type", "application/octet-stream"}, {"Content-Length", "9"}}, 415},
      {"POST", "/api/v1/nodes/n1/volumes", {{"Content-Type", "application/octet-stream"}, {"Content-Length", "9"}}, 415},
      {"DELETE", "/page", {{"Content-Type", "text/html"}, {"Content-Length", "0"}}, 200},
      {"DELETE", "/page", {{"Content-Type", "text/html"}}, 200},
      {"POST", "/page", {{"Origin", "http://evil.example"}, {"Content-Type", "text/html"}, {"Content-Length", "1"}}, 403},
  };
  for (const OriginCase& c : cases) {
    Fixture fixture(c.addr, c.require_auth);
    http::Request request = Make(c.method, c.path);
    request.SetTLS(c.tls);
    // Applied after Make, so a Host given by the case takes the place of the default one.
    for (const auto& [name, value] : c.headers) request.headers().Set(name, value);
    http::Recorder response = fixture.Call(request);
    SCOPED_TRACE(fmt::format("{} {} {} {} {}", c.method, c.path, request.headers().Get("Origin"),
                             request.headers().Get("Referer"),
                             request.headers().Get("Content-Type")));
    // 0: past these checks, to whatever the route answers.
    if (c.status == 0) {
      // The upload has passed if the answer is neither refusal; what the route itself says to a
      // Server made with null arguments does not matter here.
      EXPECT_NE(response.status(), 415);
      EXPECT_NE(response.status(), 403);
    } else {
      EXPECT_EQ(response.status(), c.status) << response.body();
    }
    if (c.status == 403) {
      EXPECT_THAT(response.body(), HasSubstr("\"code\":\"forbidden_origin\""));
      // "http" is also the start of "https", so one check serves both schemes.
      EXPECT_THAT(response.body(), HasSubstr("requests from http"));
    }
    if (c.status == 415) {
      EXPECT_THAT(response.body(), HasSubstr("request bodies must be application/json, or "
                                             "application/yaml for a document"));
    }
  }
}

TEST(MiddlewareTest, SelfOriginsOfListenAddresses) {
  EXPECT_EQ(SelfOrigins("127.0.0.1:8676"),
            (std::vector<std::string>{"http://127.0.0.1:8676", "https://127.0.0.1:8676",
                                      "http://localhost:8676", "https://localhost:8676",
                                      "http://[::1]:8676", "https://[::1]:8676"}));
  // No host and the IPv4 wildcard both fall back to the loopback names; the next line shows the
  // same for the IPv6 wildcard.
  EXPECT_EQ(SelfOrigins(":8676"), SelfOrigins("0.0.0.0:8676"));
  EXPECT_EQ(SelfOrigins("[::]:8676"), SelfOrigins("127.0.0.1:8676"));
  // A specific address gets no loopback aliases, just http and https for itself, with the brackets
  // restored.
  EXPECT_EQ(SelfOrigins("[fd00::1]:443"),
            (std::vector<std::string>{"http://[fd00::1]:443", "https://[fd00::1]:443"}));
  EXPECT_EQ(SelfOrigins("tormel.example:8676"),
            (std::vector<std::string>{"http://tormel.example:8676", "https://tormel.example:8676"}));
  EXPECT_EQ(OriginOf("https://a.example:1/x/y?z#w"), "https://a.example:1");
  EXPECT_EQ(OriginOf("https://a.example?z"), "https://a.example");
  EXPECT_EQ(OriginOf("a.example/x"), "");
}

TEST(MiddlewareTest, RequestsAreLoggedByPathOnly) {
  Config config;
  test::CapturedLog log;
  config.Log = log.logger();
  std::unique_ptr<Server> server = Must(Server::New(nullptr, nullptr, config));
  http::Request request = Make("GET", "/api/v1/nodes/n/console/attach?ticket=secret");
  request.SetPeer("192.0.2.7:5555");
  http::Recorder response;
  server->Handler()(response, request);
  EXPECT_THAT(log.text(), HasSubstr("msg=request method=GET path=/api/v1/nodes/n/console/attach "
                                    "remote=192.0.2.7 duration="));
  EXPECT_THAT(log.text(), Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace tormel::api
