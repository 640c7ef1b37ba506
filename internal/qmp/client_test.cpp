/*
 * Drives the client against a scripted server on a real Unix socket. The Dial tests cover
 * connecting, judging the greeting and negotiating. The ClientTest fixture opens a negotiated
 * client before each test, which uses up id 1, so a test's own requests count from 2. Server
 * handlers decide when, in what order and in how many pieces answers come, and StartWaiting parks
 * a request to show what happens to a bystander when the connection fails.
 */
#include "internal/qmp/client.h"

#include <poll.h>

#include <future>

#include "internal/qmp/scripted_server.h"
#include "pkg/base/json.h"
#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::qmp {
namespace {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using test::Patiently;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using Call = ScriptedServer::Call;

TEST(Dial, JudgesTheGreeting) {
  const std::string not_a_greeting =
      "qmp: protocol violation: first message was not a QMP greeting";
  // A case without an error must connect. The others fail in two ways: a message that decodes but
  // is no acceptable greeting, and one that cannot be decoded at all.
  const struct {
    std::string greeting;
    std::string error;
  } cases[] = {
      {R"({"QMP":{"version":{"qemu":{"major":11}}}})", ""},
      {R"({"QMP":{"version":{"package":"tormel"}}})", ""},
      {R"({"QMP":{"capabilities":["oob"]}})", ""},
      {R"({"QMP":{"version":{"qemu":{"major":0,"minor":9},"package":""},"capabilities":[]}})",
       not_a_greeting},
      {R"({"return":{},"id":"1"})", not_a_greeting},
      {R"({"QMP":7})", "qmp: reading greeting: "},
      {"SSH-2.0-OpenSSH\r\n", "qmp: reading greeting: "},
  };
  for (const auto& [greeting, error] : cases) {
    SCOPED_TRACE(greeting);
    test::TempDir dir;
    ScriptedServer server(dir.Path("qmp.sock"), greeting);
    const auto monitor = UnixDialer(test::kPatience).Dial({}, server.path());
    if (error.empty()) {
      EXPECT_OK(monitor);
    } else {
      EXPECT_THAT(monitor, FailsWith(StartsWith(error)));
      // A rejected greeting ends the dial before negotiation, so the server must have seen no
      // request.
      EXPECT_THAT(server.requests(), ElementsAre());
    }
  }
}

TEST(Dial, ReportsTheStepThatFailed) {
  test::TempDir dir;
  const std::string path = dir.Path("qmp.sock");
  const UnixDialer dialer(test::kPatience);
  // Nothing listens on the path yet, so connecting itself fails.
  EXPECT_THAT(dialer.Dial({}, path), FailsWith(StartsWith("qmp: dial " + path + ": ")));

  ScriptedServer server(path);
  server.On("qmp_capabilities", [](const Call& call) { call.Refuse("GenericError", "no"); });
  EXPECT_THAT(dialer.Dial({}, path),
              FailsWith("qmp: negotiating capabilities: qmp: GenericError: no"));
}

TEST(Dial, GivesUpOnASilentEngine) {
  test::TempDir dir;
  ScriptedServer mute(dir.Path("mute.sock"), "");
  EXPECT_THAT(UnixDialer(50ms).Dial({}, mute.path()), FailsAs(ErrDeadlineExceeded));

  ScriptedServer stuck(dir.Path("stuck.sock"));
  // Receives the command and never answers. The dial has no deadline of its own, so only the
  // dialer's 50ms can end it.
  stuck.On("qmp_capabilities", [](const Call&) {});
  EXPECT_THAT(UnixDialer(50ms).Dial({}, stuck.path()), FailsAs(ErrDeadlineExceeded));
}

class ClientTest : public ::testing::Test {
 protected:
  // Runs after the member initialisers, so the client is already connected when the answer to
  // "ping" is set up.
  ClientTest() { server_.Answer("ping", R"("pong")"); }

  std::unique_ptr<Client> Connect(const Context& ctx = Patiently()) {
    return Must(Client::Negotiate(ctx, Must(DialUnix(ctx, server_.path()))));
  }

  void Reconnect() {
    // The old client is closed and its reader joined before the new one connects. The new client
    // numbers from 1 again.
    client_.reset();
    client_ = Connect();
  }

  // The command's result as JSON text.
  Result<std::string> Ask(std::string_view command, const Context& ctx = Patiently()) {
    // Always asks for a result, so a reply without one makes the command fail.
    json::Value result;
    TRY(client_->Execute(ctx, command, nullptr, &result));
    return json::Dump(result);
  }

  void ExpectStillServing() { EXPECT_EQ(Must(Ask("ping")), R"("pong")"); }

  // Starts a command that is never answered, and returns once the server has it.
  std::future<Result<std::string>> StartWaiting() {
    server_.On("wait", [](const Call&) {});
    // Counted before the thread starts, so that any growth means "wait" has arrived. Whatever the
    // test does next then hits a request that is really pending.
    const size_t before = server_.commands().size();
    auto waiting = std::async(std::launch::async, [this] { return Ask("wait"); });
    EXPECT_TRUE(test::Eventually([&] { return server_.commands().size() > before; }));
    return waiting;
  }

  // The order matters: the server needs the directory and the client needs the server. Destruction
  // runs the other way, with the client first.
  test::TempDir dir_;
  ScriptedServer server_{dir_.Path("qmp.sock")};
  std::unique_ptr<Client> client_ = Connect();
};

TEST_F(ClientTest, NumbersRequestsAndLeavesOutAbsentArguments) {
  const json::Value arguments = {{"path", "/objects"}};
  EXPECT_OK(client_->Execute(Patiently(), "ping", nullptr, nullptr));
  EXPECT_OK(client_->Execute(Patiently(), "ping", &arguments, nullptr));
  // Id 1 belongs to the fixture's negotiation. The request without arguments must lack the key,
  // not carry a null.
  EXPECT_THAT(
      server_.requests(),
      ElementsAre(R"({"execute":"qmp_capabilities","id":"1"})", R"({"execute":"ping","id":"2"})",
                  R"({"execute":"ping","arguments":{"path":"/objects"},"id":"3"})"));
  EXPECT_EQ(client_->Greeting().QMP.Version.QEMU.Major, 11);
}

TEST_F(ClientTest, OutlivesTheContextItWasOpenedWith) {
  CancelSource opening;
  client_.reset();
  client_ = Connect(opening.context());
  // Cancelling after the connection is open must not reach the reader, which waits under a context
  // of its own.
  opening.Cancel();
  ExpectStillServing();
}

TEST_F(ClientTest, NeedsNoLineStructure) {
  // Closing braces inside a string: a reader that counted them without minding the quotes would
  // end the message too early.
  const std::string long_text(10000, '}');
  server_.On("dribble", [&](const Call& call) {
    const std::string stream = R"({"event":"A"}{"event":"B"})"
                               "\r\n{\n  \"return\": \"\\\"" +
                               long_text + "\",\n  \"id\": \"" + call.id() + "\"\n}";
    // Single bytes split the stream at every possible place, including inside the escape `\"` and
    // between the two events that have nothing separating them.
    for (char byte : stream) call.Send({&byte, 1});
  });
  // The value is a quote followed by 10000 braces, and dumping it escapes that quote again.
  EXPECT_EQ(Must(Ask("dribble")), "\"\\\"" + long_text + "\"");
  // Both events precede the reply in the stream, so they are queued by the time Ask returns.
  EXPECT_EQ(client_->Events().size(), 2);
}

TEST_F(ClientTest, MatchesRepliesOutOfOrderAndNeverInterleavesRequests) {
  constexpr size_t kCallers = 8;
  // Larger than a socket buffer, so that each request takes several writes.
  const json::Value arguments = {{"filler", std::string(512 * 1024, 'x')}};
  // Answers are kept back until all eight requests are in, then sent from the last to the first.
  // No caller can finish early, so all eight are outstanding at once.
  std::vector<std::function<void()>> held;
  for (size_t i = 0; i < kCallers; ++i) {
    server_.On(fmt::format("echo-{}", i), [&held, i](const Call& call) {
      held.push_back([call, i] { call.Return(std::to_string(i)); });
      if (held.size() < kCallers) return;
      for (auto replies = std::move(held); !replies.empty(); replies.pop_back()) replies.back()();
    });
  }
  // Declared last, so the threads are joined before the handlers' and callers' captured locals go
  // away.
  std::vector<std::jthread> callers;
  for (size_t i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      json::Value result;
      EXPECT_OK(client_->Execute(Patiently(), fmt::format("echo-{}", i), &arguments, &result));
      // Caller 3 must get 3 whatever the order of replies; a mix-up of slots would show here.
      EXPECT_EQ(json::Dump(result), std::to_string(i));
    });
  }
}

TEST_F(ClientTest, RefusalKeepsTheConnection) {
  // With no class the message follows "qmp: " directly, without a gap or a stray colon.
  server_.On("classless", [](const Call& call) { call.Refuse("", "not now"); });
  EXPECT_THAT(Ask("classless"), FailsWith("qmp: not now"));

  const auto refused = Ask("nonsense");
  ASSERT_THAT(refused, FailsWith("qmp: CommandNotFound: The command nonsense has not been found"));
  // The refusal stays reachable as a typed error, so a caller can test its class without parsing
  // the text.
  ASSERT_NE(refused.error().As<ErrorReply>(), nullptr);
  EXPECT_EQ(refused.error().As<ErrorReply>()->Class, "CommandNotFound");
  ExpectStillServing();
}

TEST_F(ClientTest, MissingResultMattersOnlyWhenOneIsWanted) {
  // Has an id but no "return" key, which suits a caller that passes no result pointer and fails
  // one that does.
  server_.On("bare", [](const Call& call) { call.Send(R"({"id":")" + call.id() + R"("})"); });
  server_.Answer("null", "null");
  EXPECT_OK(client_->Execute(Patiently(), "bare", nullptr, nullptr));
  EXPECT_THAT(Ask("bare"), AllOf(FailsAs(ErrProtocolViolation),
                                 FailsWith("qmp: protocol violation: bare returned no result")));
  // An explicit null is a result, unlike the missing key above.
  EXPECT_EQ(Must(Ask("null")), "null");
}

TEST_F(ClientTest, DropsAReplyThatComesTooLate) {
  server_.On("slow", [](const Call&) {});
  EXPECT_THAT(Ask("slow", Context().WithTimeout(100ms)),
              FailsWith("qmp: slow: context deadline exceeded"));

  server_.On("next", [](const Call& call) {
    // Id 2 was the "slow" request, which has given up and withdrawn its slot. This reply must
    // vanish without being taken for the answer to "next", which has id 3.
    call.Send(R"({"return":"late","id":"2"})");
    call.Return(R"("fresh")");
  });
  EXPECT_EQ(Must(Ask("next")), R"("fresh")");
}

TEST_F(ClientTest, SendsNothingForAContextThatHasEnded) {
  CancelSource source;
  source.Cancel();
  EXPECT_THAT(Ask("quit", source.context()), FailsWith("qmp: quit: context canceled"));
  ExpectStillServing();
  // "quit" must not appear: it failed before anything was written.
  EXPECT_THAT(server_.commands(), ElementsAre("qmp_capabilities", "ping"));
}

TEST_F(ClientTest, RepeatedReplyIdCannotBlockTheReader) {
  server_.On("stutter", [](const Call& call) {
    std::string burst;
    for (int i = 0; i < 100; ++i) {
      // Doubled braces are literal ones to fmt, so the first piece for id 2 is
      // `{"return":0,"id":"2"}`.
      burst += fmt::format(R"({{"return":{},"id":"{}"}})", i, call.id());
    }
    call.Send(burst);
  });
  // The first reply wins, hence "0". Repeats from one round may still be arriving during the next,
  // where their old id matches no waiting request.
  for (int round = 0; round < 10; ++round) EXPECT_EQ(Must(Ask("stutter")), "0");
  ExpectStillServing();
}

TEST_F(ClientTest, CountsTheEventsThatDoNotFit) {
  server_.On("flood", [](const Call& call) {
    // An event that carries the request's id is still no reply.
    for (int i = 0; i < 65; ++i) {
      call.Send(fmt::format(R"({{"event":"TICK","id":"{}","data":{{"n":{}}},)"
                            R"("timestamp":{{"seconds":7,"microseconds":9}}}})",
                            call.id(), i));
    }
    // Sent after the events on the same stream, so all 65 have been handled once the answer is in.
    call.Return("1");
  });
  EXPECT_EQ(Must(Ask("flood")), "1");
  // The queue holds 64 and nobody takes from it meanwhile, so the last event, with n = 64, is the
  // one lost.
  EXPECT_EQ(client_->DroppedEvents(), 1);

  // Closing first shows that queued events outlive the connection: n = 0 to 63 still come out in
  // order, and only then does the queue report that it is closed.
  client_->Close();
  for (int i = 0; i < 64; ++i) {
    EXPECT_THAT(Must(client_->Events().Take(Patiently())),
                ::testing::FieldsAre("TICK", fmt::format(R"({{"n":{}}})", i), 7, 9));
  }
  EXPECT_THAT(client_->Events().Take(Patiently()), FailsAs(ErrQueueClosed));
}

TEST_F(ClientTest, FaultOfTheStreamEndsTheConnectionForEveryone) {
  // The id 3 in these cases is that of "fault" itself: negotiation takes 1 and the bystander 2. In
  // the first case it is a number, which does not decode as the string an id has to be.
  const struct {
    std::string bytes;
    std::string error;
  } cases[] = {
      {R"({"return":{},"id":3})", "qmp: protocol violation: "},
      {R"({"return":{}})", "qmp: protocol violation: reply carried neither an event nor an id"},
      {R"({"return":,"id":"3"})", "qmp: protocol violation: "},
      {R"(["return"])", "qmp: protocol violation: "},
  };
  for (const auto& [bytes, error] : cases) {
    SCOPED_TRACE(bytes);
    // Each fault ends its connection, so every case needs a new one.
    Reconnect();
    server_.On("fault", [bytes = bytes](const Call& call) { call.Send(bytes); });
    auto bystander = StartWaiting();
    const auto violation = AllOf(FailsAs(ErrProtocolViolation), FailsWith(StartsWith(error)));
    EXPECT_THAT(Ask("fault"), violation);
    // Must not replace the cause already recorded: the bystander still reports the violation.
    client_->Close();
    EXPECT_THAT(bystander.get(), violation);
    // A request made after the end learns only that the monitor is closed, not why.
    EXPECT_THAT(Ask("ping"), FailsWith("qmp: monitor closed"));
  }
}

TEST_F(ClientTest, EngineGoingAwayFailsWaitingAndLaterRequests) {
  server_.On("die", [](const Call& call) {
    // Cut off in the middle of a message, which must count as a closed connection and not as a
    // malformed reply.
    call.Send(R"({"return":{"half)");
    call.HangUp();
  });
  auto bystander = StartWaiting();
  EXPECT_THAT(Ask("die"), FailsWith("qmp: monitor closed"));
  EXPECT_THAT(bystander.get(), FailsAs(ErrMonitorClosed));
  EXPECT_THAT(Ask("ping"), FailsAs(ErrMonitorClosed));
}

TEST_F(ClientTest, LastWordsOfTheEngineAreNotLost) {
  server_.On("farewell", [](const Call& call) {
    call.Return("1");
    call.HangUp();
  });
  // Repeated because the outcome depends on timing: the reader may see the reply and the hang-up
  // before the caller wakes, and the caller must then still prefer its reply.
  for (int round = 0; round < 50; ++round) {
    Reconnect();
    EXPECT_OK(Ask("farewell"));
  }
}

TEST_F(ClientTest, CloseWakesWaitingRequests) {
  auto waiting = StartWaiting();
  client_->Close();
  // A second close finds the cause already set and does nothing.
  client_->Close();
  EXPECT_THAT(waiting.get(), FailsAs(ErrMonitorClosed));
}

// A killed engine leaves its input unread, which the kernel reports as a reset.
TEST(Client, ResetConnectionCountsAsClosed) {
  test::TempDir dir;
  const UniqueFd listener = Must(ListenUnix(dir.Path("qmp.sock")));
  std::jthread engine([&] {
    const UniqueFd socket = Must(Accept(Patiently(), listener.get()));
    EXPECT_OK(WriteAll(Patiently(), socket.get(), ScriptedServer::kGreeting));
    // Waits until the request has arrived but never reads it. Leaving the scope then closes the
    // socket with unread input, which causes the reset.
    EXPECT_OK(WaitFd(Patiently(), socket.get(), POLLIN));
  });
  EXPECT_THAT(UnixDialer(test::kPatience).Dial({}, dir.Path("qmp.sock")),
              FailsWith("qmp: negotiating capabilities: qmp: monitor closed"));
}

}  // namespace
}  // namespace tormel::qmp
