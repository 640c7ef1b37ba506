// Streams end with the session that opened them, and with the server.

#include <atomic>

#include "internal/api/stream_hub.h"
#include "internal/store/credential_store.h"
#include "test/api/stream_fixture.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Eventually;
using test::Must;
using test::Patiently;

// Gives the server a clock that moves only through Advance, and one signed-in session that every
// stream opened here shares. The clock offset and the opener are declared before the node, so they
// are destroyed after it and outlive the server that uses them.
class StreamSessionTest : public ::testing::Test {
 protected:
  StreamSessionTest() {
    node.api_config.ConsoleOpener = opener;
    // Called from the server's threads while the test advances the time, hence the atomic offset.
    node.api_config.Now = [this] { return start + Duration(offset.load()); };
    node.api_config.Timeouts.shutdown = 30s;
    node.RestartServer();
    session = node.SignIn("alice");
  }

  std::string Cookie() const { return std::string(kSessionCookie) + "=" + session; }
  json::Value Headers() const { return {{"Cookie", Cookie()}}; }

  // Returns once the opening comment has arrived, so the stream is known to be up. If the server
  // did not end it, curl would stop at its 120 seconds with an error, which the success checks
  // would catch.
  std::unique_ptr<test::Background> Events() {
    auto curl = std::make_unique<test::Background>(
        test::ToolCommand({"curl", "-sS", "-N", "--max-time", "120", "-H", "Cookie: " + Cookie(),
                           node.Serve() + "/api/v1/events"}));
    EXPECT_TRUE(Eventually([&] { return curl->output().find(": tormel event stream") != std::string::npos; }));
    return curl;
  }

  std::unique_ptr<WebSocketClient> Console() {
    return std::make_unique<WebSocketClient>(
        node, WebSocketURL(node, "/api/v1/execution-spaces/es/console/attach"),
        Plan({{"until", AsLatin1(kPrompt)}, {"drain"}}, Headers()));
  }

  // Opens the terminal with the POST and then attaches with the ticket from its answer. The stub's
  // shell end therefore exists when this returns, even if the client is still connecting.
  std::unique_ptr<WebSocketClient> Terminal(std::initializer_list<json::Value> steps) {
    const http::Recorder opened =
        node.Call("POST", fmt::format("/api/v1/nodes/{}/console", node.node.ID), "",
                  {{"Cookie", Cookie()}});
    EXPECT_EQ(opened.status(), 201) << opened.body();
    return std::make_unique<WebSocketClient>(
        node,
        WebSocketURL(node, fmt::format("/api/v1/nodes/{}/console/attach?ticket={}", node.node.ID,
                                       APINode::Parse(opened)["ticket"].get<std::string>())),
        Plan(steps, Headers()));
  }

  // Waits for an exact count, because clients connect and streams end in their own time.
  bool Open(size_t streams) {
    return Eventually([&] { return node.server->streams().size() == streams; });
  }

  void Advance(Duration by) { offset += by.count(); }

  const Time start = Time::Now();
  std::atomic<int64_t> offset{0};
  std::shared_ptr<StubOpener> opener = std::make_shared<StubOpener>();
  APINode node;
  std::string session;
};

TEST_F(StreamSessionTest, LogoutEndsTheConsoleTheEventStreamAndTheTerminalAtOnce) {
  // No sweep comes to help.
  node.api_config.StreamSweep = 1h;
  // The restart makes the new sweep interval take effect; the session from the constructor stays
  // valid across it.
  node.RestartServer();
  StartGreeter(node);
  const auto console = Console();
  const auto events = Events();
  const auto terminal = Terminal({{"drain"}});
  // All three have to be registered before the logout, or a stream still connecting would not be
  // ended by it.
  ASSERT_TRUE(Open(3));

  const http::Recorder out = node.Call("POST", "/api/v1/logout", "", {{"Cookie", Cookie()}});
  ASSERT_EQ(out.status(), 204) << out.body();
  EXPECT_EQ(console->Finish().CloseCode(), 1000);
  EXPECT_EQ(terminal->Finish().CloseCode(), 1000);
  EXPECT_TRUE(events->Wait().success());
  EXPECT_TRUE(opener->Closed(0));
  EXPECT_TRUE(Open(0));
}

TEST_F(StreamSessionTest, TypingKeepsTheSessionAndExpiryEndsItsStreams) {
  const auto events = Events();
  // The client types only after it has seen "go", which the shell writes once the clock has moved.
  // That fixes the time of the typing at start + 20 minutes.
  const auto terminal = Terminal({{"until", "go"}, {"send", "typed"}, {"drain"}});
  ASSERT_TRUE(Open(2));

  Advance(20min);
  Must(WriteAll(Patiently(), opener->shell(0), "go"));
  std::string typed;
  // Reads until the 5 bytes of "typed" are in, since a stream socket may deliver them in pieces.
  while (typed.size() < 5) {
    char buffer[8];
    typed.append(buffer, Must(ReadSome(Patiently(), opener->shell(0), buffer)));
  }
  const store::CredentialStore credentials(*node.database);
  // Polled, because the session's last use may be stored after the bytes have reached the shell.
  EXPECT_TRUE(Eventually([&] {
    return Must(credentials.LookupSession(node.ctx, session)).LastUsedAt == start + 20min;
  }));

  // Idle for 25 minutes since the typing: the session holds.
  Advance(25min);
  // The clock stands at 45 minutes since the start but 25 since the typing. The next step makes
  // that 31, so the idle limit lies between the two, and surviving here shows that the typing
  // counted.
  node.server->streams().Sweep(node.ctx);
  EXPECT_EQ(node.server->streams().size(), 2u);
  // Past the idle limit the server's own sweep ends both.
  Advance(6min);
  EXPECT_EQ(terminal->Finish().CloseCode(), 1000);
  EXPECT_TRUE(events->Wait().success());
  EXPECT_TRUE(opener->Closed(0));
}

TEST_F(StreamSessionTest, TheServerEndsEveryStreamWhenItStops) {
  StartGreeter(node);
  const auto console = Console();
  const auto events = Events();
  const auto terminal = Terminal({{"drain"}});
  ASSERT_TRUE(Open(3));
  // Waiting to be collected.
  ASSERT_EQ(node.Call("POST", fmt::format("/api/v1/nodes/{}/console", node.node.ID), "",
                      {{"Cookie", Cookie()}})
                .status(),
            201);

  const auto stopping = Context::Clock::now();
  // Stops the old server, which has to end its streams and drop the uncollected ticket on the way.
  node.RestartServer();
  // Well before the 30 s that requests are given.
  EXPECT_LT(Context::Clock::now() - stopping, 20s);
  EXPECT_EQ(console->Finish().CloseCode(), 1000);
  EXPECT_EQ(terminal->Finish().CloseCode(), 1000);
  EXPECT_TRUE(events->Wait().success());
  EXPECT_TRUE(opener->Closed(0));
  // The second terminal belongs to the ticket nobody collected, so no client saw it end.
  EXPECT_TRUE(opener->Closed(1));
}

}  // namespace
}  // namespace tormel::api
