/*
 * Checks the request, event stream and WebSocket code in memory: no test here opens a socket.
 * Requests are built by hand, with bodies and header fields set directly, and a Recorder stands in
 * for the response so that status, header, body and flush count can be inspected afterwards. The
 * tests share no state and can run in any order.
 */
#include "internal/http/request.h"

#include "internal/http/event_stream.h"
#include "internal/http/recorder.h"
#include "internal/http/websocket.h"
#include "test/support/expect.h"

namespace tormel::http {
namespace {

using test::FailsAs;

TEST(RequestTest, SplitsTheTargetAndDecodesQueryValues) {
  Request request("GET", "/api/v1/images?pool=a%2Fb&name=x+y&flag");
  EXPECT_EQ(request.path(), "/api/v1/images");
  EXPECT_EQ(request.raw_query(), "pool=a%2Fb&name=x+y&flag");
  // The "/" comes out of an escape and the space in the next value out of a plus.
  EXPECT_EQ(request.QueryValue("pool"), "a/b");
  EXPECT_EQ(request.QueryValue("name"), "x y");
  // A parameter without "=" and one that is absent both read as empty, so QueryValue cannot tell
  // them apart.
  EXPECT_EQ(request.QueryValue("flag"), "");
  EXPECT_EQ(request.QueryValue("missing"), "");
}

// A plus stays as it is because plus_is_space defaults to false. The failures are an escape cut
// off after no digit or one digit, and one whose digits are not hexadecimal.
TEST(RequestTest, PercentDecoding) {
  struct Case {
    std::string_view text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"plain", "plain"}, {"a%20b", "a b"}, {"%2f%2F", "//"}, {"a+b", "a+b"},
      {"%", std::nullopt}, {"%4", std::nullopt}, {"%zz", std::nullopt}, {"end%41", "endA"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
}

TEST(RequestTest, HeaderNamesIgnoreCase) {
  Headers headers;
  headers.Add("Content-Type", "a");
  headers.Add("content-type", "b");
  EXPECT_EQ(headers.Get("CONTENT-TYPE"), "a");
  EXPECT_EQ(headers.Values("Content-type").size(), 2u);
  headers.Set("CONTENT-type", "c");
  // Set leaves one field where the two Add calls, differing just in case, had made two.
  EXPECT_EQ(headers.fields().size(), 1u);
  EXPECT_EQ(headers.Get("content-type"), "c");
}

// With a limit of 3, "abc" must read to its end while "abcd" fails, so reaching the limit is no
// error by itself.
TEST(RequestTest, BodyLimitTellsAnExactFitFromAnOverflow) {
  struct Case {
    std::string body;
    size_t limit;
    bool fits;
  } cases[] = {
      {"", 0, true}, {"abc", 3, true}, {"abcd", 3, false}, {std::string(70000, 'x'), 69999, false},
      {std::string(70000, 'x'), 70000, true},
  };
  for (const Case& c : cases) {
    Request request("POST", "/");
    request.SetBody(c.body);
    request.SetBodyLimit(c.limit);
    Result<std::string> body = request.ReadWholeBody();
    if (c.fits) {
      ASSERT_OK(body);
      EXPECT_EQ(*body, c.body);
      EXPECT_TRUE(request.body_consumed());
    } else {
      EXPECT_THAT(body, FailsAs(ErrBodyTooLarge)) << c.limit;
    }
  }
}

TEST(EventStreamTest, WritesBlocksAndFlushesEach) {
  Request request("GET", "/api/v1/events");
  Recorder response;
  EventStream stream = test::Must(EventStream::Start(response, request));
  ASSERT_OK(stream.Comment("tormel event stream"));
  ASSERT_OK(stream.Send("execution-space-state", "{\"a\":1}\nsecond"));
  EXPECT_EQ(response.status(), 200);
  EXPECT_EQ(response.sent_header().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(response.sent_header().Get("X-Accel-Buffering"), "no");
  EXPECT_EQ(response.body(),
            ": tormel event stream\n\n"
            "event: execution-space-state\ndata: {\"a\":1}\ndata: second\n\n");
  // Two blocks were sent; the remaining flush belongs to Start.
  EXPECT_EQ(response.flushes(), 3);
}

// Host carries no scheme, so http and https origins both match it, while a different port does
// not. A request without an Origin passes.
TEST(WebSocketTest, OriginMustNameTheHost) {
  struct Case {
    std::optional<std::string> origin;
    std::string host;
    bool allowed;
  } cases[] = {
      {std::nullopt, "example.org:8676", true},
      {"http://example.org:8676", "example.org:8676", true},
      {"https://EXAMPLE.org:8676", "example.ORG:8676", true},
      {"http://example.org:8677", "example.org:8676", false},
      {"http://evil.example", "example.org:8676", false},
      {"null", "example.org:8676", false},
  };
  for (const Case& c : cases) {
    Request request("GET", "/ws");
    request.headers().Set("Host", c.host);
    if (c.origin) request.headers().Set("Origin", *c.origin);
    EXPECT_EQ(OriginAllowed(request), c.allowed) << c.origin.value_or("(none)");
  }
}

TEST(WebSocketTest, UpgradeRefusesAForeignOriginAndNeedsAConnection) {
  Request foreign("GET", "/ws");
  foreign.headers().Set("Host", "a:1");
  foreign.headers().Set("Origin", "http://b:1");
  Recorder refused;
  EXPECT_FALSE(Upgrade(refused, foreign).ok());
  EXPECT_EQ(refused.status(), 403);

  // Without an Origin the check passes, so the failure comes from the Recorder having no
  // connection.
  Request local("GET", "/ws");
  local.headers().Set("Host", "a:1");
  Recorder recorder;
  EXPECT_THAT(Upgrade(recorder, local), FailsAs(ErrNotUpgradable));
}

}  // namespace
}  // namespace tormel::http
