/*
 * Checks which listen addresses count as loopback and how RedirectHandler answers a request for a
 * given Host header. Both tests run over a table of cases, and their checks print the address or
 * host in question when they fail.
 */
#include "internal/api/listener.h"

#include "internal/api/redirect.h"
#include "internal/http/recorder.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using test::FailsWith;

TEST(ListenerTest, LoopbackAddresses) {
  struct Case {
    std::string_view address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8676", true}, {"localhost:8676", true}, {"[::1]:8676", true},
      {"127.1.2.3:8676", true}, {"0.0.0.0:8676", false}, {":8676", false},
      {"[::]:8676", false},     {"tormel.example:8676", false}, {"LOCALHOST:8676", false},
      {"128.0.0.1:8676", false},
  };
  for (const Case& c : cases) {
    Result<bool> loopback = IsLoopbackAddr(c.address);
    ASSERT_OK(loopback) << c.address;
    EXPECT_EQ(*loopback, c.loopback) << c.address;
  }
  // Without a colon there is no port to split off, so the result is an error and not false.
  EXPECT_THAT(IsLoopbackAddr("127.0.0.1"),
              FailsWith(HasSubstr("listen address \"127.0.0.1\" must be host:port: ")));
  EXPECT_THAT(IsLoopbackAddr("::1:8676"), FailsWith(HasSubstr("too many colons")));
}

// One request with `host` as its Host header; `port` and `port_from_request` go to
// RedirectHandler. `location` is compared only when the status is 308.
struct RedirectCase {
  std::string host;
  std::string port;
  bool port_from_request;
  int status;
  std::string location;
};

TEST(ListenerTest, RedirectTargets) {
  // Port 443 is left out of the target, being the default for https. In the 8080 row
  // port_from_request is false and the target has 8676, not the port the client named. A Host that
  // is empty or holds @, /, %, a space or a backslash is answered 400.
  const RedirectCase cases[] = {
      {"tormel.example:8676", "8676", true, 308, "https://tormel.example:8676/x?y=1"},
      {"tormel.example:443", "443", true, 308, "https://tormel.example/x?y=1"},
      {"tormel.example:8080", "8676", false, 308, "https://tormel.example:8676/x?y=1"},
      {"tormel.example", "8676", true, 308, "https://tormel.example:8676/x?y=1"},
      {"[fd00::1]:8676", "8676", true, 308, "https://[fd00::1]:8676/x?y=1"},
      {"[[fd00::1]]", "8676", true, 308, "https://[fd00::1]:8676/x?y=1"},
      {"user@tormel.example:8676", "8676", true, 400, ""},
      {"", "8676", true, 400, ""},
      {"a/b:8676", "8676", true, 400, ""},
      {"a%2f:8676", "8676", true, 400, ""},
      {"a b:8676", "8676", true, 400, ""},
      {"a\\b:8676", "8676", true, 400, ""},
  };
  for (const RedirectCase& c : cases) {
    http::Request request("GET", "/x?y=1");
    request.headers().Set("Host", c.host);
    http::Recorder response;
    RedirectHandler(c.port, c.port_from_request)(response, request);
    EXPECT_EQ(response.status(), c.status) << c.host;
    if (c.status == 308) {
      EXPECT_EQ(response.sent_header().Get("Location"), c.location) << c.host;
    } else {
      EXPECT_EQ(response.body(), "this port serves HTTPS\n") << c.host;
    }
  }
}

}  // namespace
}  // namespace tormel::api
