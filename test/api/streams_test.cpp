// The console WebSocket, typing on the console and the event stream, against real engines.

#include <csignal>

#include "internal/runtime/manager.h"
#include "internal/store/role_store.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/domain/fixtures.h"
#include "test/api/stream_fixture.h"
#include "test/engine/guest_programs.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Eventually;
using test::Must;
using test::Patiently;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Drives one node's console over HTTP and WebSocket. The helpers named like functions of the
// namespace call them with api:: in front, since the unqualified name would find the member
// itself.
class ConsoleTest : public ::testing::Test {
 protected:
  void StartGuest(const std::string& source) { api::StartGuest(node, source); }
  void StartGreeter() { api::StartGreeter(node); }
  std::string ConsoleLog() { return api::ConsoleLog(node); }
  std::string URL(std::string_view path) { return WebSocketURL(node, path); }

  // Passes the JSON body as written, so a test can leave out fields and see the defaults.
  http::Recorder Type(std::string_view body) {
    return node.Call("POST", "/api/v1/execution-spaces/es/console/type", std::string(body));
  }

  APINode node;
};

TEST_F(ConsoleTest, EveryClientSeesTheBacklogThenTheSameOutputAndEachLineReachesTheGuestWhole) {
  StartGreeter();
  const std::string url = URL("/api/v1/execution-spaces/es/console/attach");
  // The two plans take turns: ann types at the first prompt, and bob types only once he has seen
  // ann's greeting. That fixes the order of the lines, so the log can be compared whole. Each then
  // waits for the other's exchange, which shows that both receive all output whoever typed.
  WebSocketClient ann(node, url,
                      Plan({{"until", AsLatin1(kPrompt)},
                            {"send", "ANN\n"},
                            {"until", "HELLO ANN"},
                            {"until", "HELLO BOB"},
                            {"close"}}));
  WebSocketClient bob(node, url,
                      Plan({{"until", "HELLO ANN"}, {"send", "BOB\n"}, {"until", "HELLO BOB"}, {"close"}}));
  const ClientLog seen_by_ann = ann.Finish();
  const ClientLog seen_by_bob = bob.Finish();
  // The clients leave at "HELLO BOB", possibly before the guest has asked again, so the log is
  // polled until the last prompt is there.
  ASSERT_TRUE(Eventually([&] { return ConsoleLog().ends_with("HELLO BOB\r\n" + std::string(kPrompt)); }))
      << ConsoleLog();
  EXPECT_EQ(ConsoleLog(), fmt::format("{0}ANN\r\nHELLO ANN\r\n{0}BOB\r\nHELLO BOB\r\n{0}", kPrompt));
  for (const ClientLog* log : {&seen_by_ann, &seen_by_bob}) {
    // The prompt is 7 bytes long. Only the start is compared, since later output may already be
    // part of the first message for a client that attached late.
    EXPECT_EQ(log->Messages().at(0).substr(0, 7), kPrompt);
    EXPECT_THAT(log->Received(), HasSubstr("HELLO ANN\r\n"));
    EXPECT_THAT(log->Received(), HasSubstr("HELLO BOB\r\n"));
    EXPECT_EQ(log->CloseCode(), 1000);
  }

  // A late client gets all of it at once, then what follows.
  WebSocketClient late(node, url, Plan({{"until", "HELLO BOB"}, {"send", "CAT\n"}, {"until", "HELLO CAT"}, {"close"}}));
  const ClientLog seen_late = late.Finish();
  // The first message must equal the whole log so far, byte for byte, so the backlog is neither
  // split nor cut.
  EXPECT_EQ(seen_late.Messages().at(0), fmt::format("{0}ANN\r\nHELLO ANN\r\n{0}BOB\r\nHELLO BOB\r\n{0}", kPrompt));
  EXPECT_THAT(seen_late.Messages().back(), HasSubstr("HELLO CAT"));
  EXPECT_THAT(node.log.text(), AllOf(HasSubstr("msg=\"console attached\" execution-space=es"),
                                     HasSubstr("msg=\"console detached\" execution-space=es")));
}

TEST_F(ConsoleTest, AMessageOverTheLimitEndsTheSession) {
  StartGreeter();
  // 32769 is one byte more than 32 KiB. The client drains afterwards so that the close comes from
  // the server, with 1009, the WebSocket code for a message that is too big.
  WebSocketClient client(node, URL("/api/v1/execution-spaces/es/console/attach"),
                         Plan({{"until", AsLatin1(kPrompt)}, {"send_size", 32769}, {"drain"}}));
  EXPECT_EQ(client.Finish().CloseCode(), 1009);
}

TEST_F(ConsoleTest, IsRefusedBeforeTheUpgrade) {
  StartGreeter();
  // The plan has no steps because the handshake itself is to fail; the status then comes from the
  // script's "refused" event.
  WebSocketClient foreign(node, URL("/api/v1/execution-spaces/es/console/attach"),
                          Plan({}, {{"Origin", "http://elsewhere.example"}}));
  EXPECT_EQ(foreign.Finish().RefusedStatus(), 403);

  domain::ExecutionSpace stopped = test::ValidS370Space();
  stopped.ID = "stopped";
  stopped.Name = "stopped";
  stopped.ExecutionSpaceID = 3;
  node.Put(stopped);
  WebSocketClient client(node, URL("/api/v1/execution-spaces/stopped/console/attach"), Plan({}));
  EXPECT_EQ(client.Finish().RefusedStatus(), 409);
  // The same answer is wanted from attaching and from typing. The attach request goes through Call
  // here, as a plain GET, because the WebSocket client reports the status but not the body with
  // its code and message.
  for (const std::string path : {"/api/v1/execution-spaces/stopped/console/attach",
                                 "/api/v1/execution-spaces/stopped/console/type"}) {
    const http::Recorder answer = path.ends_with("type") ? node.Call("POST", path, R"({"text":"x"})")
                                                        : node.Call("GET", path);
    EXPECT_EQ(answer.status(), 409) << path;
    EXPECT_EQ(APINode::Parse(answer)["code"], "not_active");
    EXPECT_EQ(APINode::Parse(answer)["message"],
              "the Execution Space has no console: the Execution Space is not running");
  }
}

TEST_F(ConsoleTest, TypingAnswersWithWhatAppeared) {
  StartGreeter();
  // "enter" adds the newline, so three letters of text are reported as typed "ZED\n".
  const http::Recorder answer = Type(R"({"text":"ZED","enter":true,"wait_seconds":2})");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  const json::Value reply = APINode::Parse(answer);
  EXPECT_EQ(reply["typed"], "ZED\n");
  EXPECT_EQ(reply["quiet"], false);
  // Each byte that is not UTF-8 becomes one replacement character.
  EXPECT_EQ(reply["appeared"], "ZED\r\nHELLO ZED\r\nNAME\ufffd? ");
  // The screen also holds what was there before the request, so it begins with the first prompt,
  // while "appeared" starts at the echo of the typed line.
  EXPECT_THAT(reply["screen"].get<std::string>(),
              AllOf(StartsWith("NAME\ufffd? "), EndsWith("HELLO ZED\r\nNAME\ufffd? ")));

  const auto started = Context::Clock::now();
  // Even a wait of 0 seconds takes at least 3, the time the request listens before it calls the
  // console quiet. The empty text types nothing, so both "typed" and "appeared" come back empty.
  const json::Value quiet = APINode::Parse(Type(R"({"text":"","wait_seconds":0})"));
  EXPECT_GE(Context::Clock::now() - started, 3s);
  EXPECT_EQ(quiet["quiet"], true);
  EXPECT_EQ(quiet["appeared"], "");
  EXPECT_EQ(quiet["typed"], "");
}

TEST_F(ConsoleTest, TypingWaitsAMinuteAtMost) {
  StartGreeter();
  const auto started = Context::Clock::now();
  // The 600 seconds asked for are cut to 60. The upper bound of 120 leaves room for a slow machine
  // and still lies far below 600. The body has no text, so nothing is typed and the guest stays
  // silent.
  const http::Recorder answer = Type(R"({"wait_seconds":600})");
  const Duration waited = Context::Clock::now() - started;
  EXPECT_EQ(APINode::Parse(answer)["quiet"], true);
  EXPECT_GE(waited, 60s);
  EXPECT_LT(waited, 120s);
}

TEST_F(ConsoleTest, TypingOnAFloodingConsoleAnswersEarly) {
  // Lines as long as the console takes, so that few pieces carry the flood and the request keeps up
  // with them rather than being dropped as a reader that fell behind.
  StartGuest(fmt::format(R"(
    flood:  io CONSOLE,line
            b flood
    line:   ccw 0x09,text,0,256
    text:   {})",
                         test::Text(std::string(256, 'F'))));
  const auto started = Context::Clock::now();
  const http::Recorder answer = Type(R"({"wait_seconds":50})");
  // The request allows 50 seconds, so an answer within 45 shows that the amount of output ended
  // the wait and not the clock.
  EXPECT_LT(Context::Clock::now() - started, 45s);
  const json::Value reply = APINode::Parse(answer);
  // 16384 bytes are the text of 64 lines of 256. The screen is held to exactly 12288 bytes, so on
  // a flooding console it is shorter than what appeared.
  EXPECT_GE(reply["appeared"].get<std::string>().size(), 16384u);
  EXPECT_EQ(reply["screen"].get<std::string>().size(), 12288u);
}

// Reads the event stream with curl. The keepalive is shortened to 300 ms so that a test can see
// several in a moment, and the restart puts it into effect.
class EventStreamTest : public ::testing::Test {
 protected:
  EventStreamTest() {
    node.api_config.EventKeepalive = 300ms;
    node.RestartServer();
  }

  // With -i the response head comes before the body in the output, and -N passes events on as they
  // arrive.
  test::Background Curl() {
    return test::Background(test::ToolCommand(
        {"curl", "-sS", "-N", "-i", "--max-time", "120", node.Serve() + "/api/v1/events"}));
  }

  // Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
  // in "aaa".
  static size_t Count(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
      ++count;
    }
    return count;
  }

  APINode node;
};

TEST_F(EventStreamTest, OpensWithACommentKeepsAliveAndCarriesChanges) {
  test::Background curl = Curl();
  // The blank line that ends the head is part of the pattern, which proves the comment is the very
  // first thing in the body.
  ASSERT_TRUE(Eventually([&] { return curl.output().find("\r\n\r\n: tormel event stream\n\n") != std::string::npos; }))
      << curl.output();
  const std::string head = curl.output().substr(0, curl.output().find("\r\n\r\n"));
  EXPECT_THAT(head, AllOf(StartsWith("HTTP/1.1 200"), HasSubstr("Content-Type: text/event-stream"),
                          HasSubstr("Cache-Control: no-cache"), HasSubstr("X-Accel-Buffering: no")));
  ASSERT_TRUE(Eventually([&] { return Count(curl.output(), ": keepalive\n\n") >= 2; }));

  node.Define("es");
  node.Activate("es");
  ASSERT_TRUE(Eventually([&] {
    return curl.output().find("event: execution-space-state\ndata: {") != std::string::npos;
  })) << curl.output();
  const std::string text = curl.output();
  // Starts the search at the event's name, so the data line of an earlier event of another kind is
  // not taken.
  const size_t data = text.find("data: ", text.find("event: execution-space-state"));
  // 6 is the length of "data: ". With data at 10 and the newline at 30, this takes the 14
  // characters from 16 to 29.
  const json::Value change =
      Must(json::Parse(text.substr(data + 6, text.find('\n', data) - data - 6)));
  EXPECT_EQ(change["execution_space_id"], "es");
  EXPECT_EQ(change["node_id"], node.node.ID);
  EXPECT_TRUE(change.contains("at"));
}

TEST_F(EventStreamTest, AClientThatDoesNotReadLosesChangesAndKeepsTheStream) {
  test::Background curl = Curl();
  ASSERT_TRUE(Eventually([&] { return curl.output().find(": tormel event stream") != std::string::npos; }));
  // A stopped curl reads nothing, so the socket's buffers fill and then the stream's queue.
  // Publishing must go on without blocking on that reader.
  ASSERT_OK(curl.process().Signal(SIGSTOP));
  for (int i = 0; i < 10000; ++i) {
    node.manager->Broker().Publish({.ExecutionSpaceID = fmt::format("flood-{}", i),
                                    .Observed = domain::kObservedRunning});
  }
  ASSERT_OK(curl.process().Signal(SIGCONT));
  // The next change finds room once the stream has caught up with its queue.
  ASSERT_TRUE(Eventually([&] {
    // Published again on every attempt, because a change that meets a full queue is lost. One that
    // arrives proves the stream outlived the flood.
    node.manager->Broker().Publish({.ExecutionSpaceID = "after", .Observed = domain::kObservedRunning});
    std::this_thread::sleep_for(50ms);
    return curl.output().find("\"execution_space_id\":\"after\"") != std::string::npos;
  }));
  const size_t arrived = Count(curl.output(), "\"execution_space_id\":\"flood-");
  // Some changes have to arrive and some have to be missing. The exact number depends on the
  // socket buffers, so only the two ends are checked.
  EXPECT_GE(arrived, 32u);
  EXPECT_LT(arrived, 10000u);
}

TEST_F(EventStreamTest, NeedsThePermissionOverEveryExecutionSpace) {
  node.api_config.RequireAuth = true;
  node.RestartServer();
  // The grant covers "es" alone. The stream carries changes of all spaces, so an operator of one
  // of them is refused.
  Must(store::RoleStore(*node.database).Grant(node.ctx, "test", {"bob", rbac::kRoleOperator, {false, {"es"}}}));
  EXPECT_EQ(node.CallAs("bob", "GET", "/api/v1/events").status(), 403);
}

}  // namespace
}  // namespace tormel::api
