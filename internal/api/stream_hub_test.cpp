/*
 * Checks which streams and tickets the hub ends for each act, and how often it records use. The
 * fixture plays the session store and the clock: a test puts a token in expired or moves now, then
 * looks at contexts, terminals and touched. Real socket pairs stand for terminals, so closing is
 * seen from the far end. No test sleeps.
 */
#include "internal/api/stream_hub.h"

#include <sys/socket.h>

#include <set>

#include "test/support/expect.h"

namespace tormel::api {
namespace {

Identity SessionOf(std::string user, std::string token) {
  Identity identity;
  identity.User = std::move(user);
  // The hub keeps the token and user for this method alone; with another, EndSession and EndUser
  // would not find the stream.
  identity.Method = "session";
  identity.cookie = std::move(token);
  return identity;
}

// The daemon's end of a terminal, and whether the shell's end has seen it close.
struct Terminal {
  Terminal() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    daemon.Reset(ends[0]);
    shell.Reset(ends[1]);
  }
  bool Closed() const {
    char byte;
    // Returns 0 only at end of stream, which means the other end has closed. While it is open and
    // silent the call gives -1 at once instead of blocking the test.
    return recv(shell.get(), &byte, 1, MSG_DONTWAIT) == 0;
  }
  UniqueFd daemon;
  UniqueFd shell;
};

class StreamHubTest : public ::testing::Test {
 protected:
  // The hooks read members declared after the hub. That works because neither its constructor nor
  // its destructor calls a hook.
  StreamHub hub{StreamHub::Hooks{
      .session_alive = [this](const Context&, std::string_view token) {
        return !expired.contains(std::string(token));
      },
      .touch = [this](const Context&, std::string_view token) { touched.emplace_back(token); },
      .now = [this] { return now; },
  }};
  std::set<std::string> expired;
  std::vector<std::string> touched;
  Time now = Time::Now();
};

TEST_F(StreamHubTest, EachActEndsTheStreamsAndTicketsItConcerns) {
  const auto ann_here = hub.Open(SessionOf("ann", "a1"), Context());
  const auto ann_there = hub.Open(SessionOf("ann", "a2"), Context());
  const auto bob = hub.Open(SessionOf("bob", "b1"), Context());
  const auto by_token = hub.Open(Identity{"token", "token"}, Context());
  Terminal ann_waiting, bob_waiting;
  hub.Put("t1", {.account = "ann", .session = "a2", .pty = std::move(ann_waiting.daemon), .expires = now + 30s});
  hub.Put("t2", {.account = "bob", .session = "b1", .pty = std::move(bob_waiting.daemon), .expires = now + 30s});

  // Ends one of ann's two sessions; the waiting terminal belongs to the other, a2, and must stay
  // open.
  hub.EndSession("a1");
  EXPECT_TRUE(ann_here->context().Done());
  EXPECT_FALSE(ann_there->context().Done());
  EXPECT_FALSE(ann_waiting.Closed());

  hub.EndUser("ann");
  EXPECT_TRUE(ann_there->context().Done());
  EXPECT_TRUE(ann_waiting.Closed());
  EXPECT_FALSE(bob->context().Done());
  EXPECT_FALSE(bob_waiting.Closed());
  // An empty name is nobody's: the token's stream stays.
  hub.EndUser("");
  hub.EndSession("");
  EXPECT_FALSE(by_token->context().Done());

  // The clock has not moved, so bob's ticket closes because of its session and not its expiry.
  expired.insert("b1");
  hub.Sweep(Context());
  EXPECT_TRUE(bob->context().Done());
  EXPECT_TRUE(bob_waiting.Closed());
  EXPECT_FALSE(by_token->context().Done());
  EXPECT_EQ(hub.waiting(), 0u);

  hub.Close();
  EXPECT_TRUE(by_token->context().Done());
  // Closed, it refuses what comes; reopened, it takes it again.
  EXPECT_TRUE(hub.Open(SessionOf("cat", "c1"), Context())->context().Done());
  Terminal late;
  hub.Put("t3", {.pty = std::move(late.daemon), .expires = now + 30s});
  EXPECT_TRUE(late.Closed());
  hub.Reopen();
  EXPECT_FALSE(hub.Open(SessionOf("cat", "c1"), Context())->context().Done());
}

TEST_F(StreamHubTest, AStreamEndsWithItsRequestAndLeavesTheHub) {
  CancelSource request;
  {
    const auto stream = hub.Open(SessionOf("ann", "a1"), request.context());
    EXPECT_EQ(hub.size(), 1u);
    request.Cancel();
    EXPECT_TRUE(stream->context().Done());
  }
  EXPECT_EQ(hub.size(), 0u);
}

TEST_F(StreamHubTest, ATicketIsTakenOnceAndExpiredOnesAreSwept) {
  Terminal fresh, stale;
  hub.Put("fresh", {.pty = std::move(fresh.daemon), .expires = now + 30s});
  hub.Put("stale", {.pty = std::move(stale.daemon), .expires = now + 1s});
  // At 2 seconds the ticket due at 1 has expired and the one due at 30 has not.
  hub.SweepTickets(now + 2s);
  EXPECT_TRUE(stale.Closed());
  EXPECT_FALSE(fresh.Closed());
  EXPECT_FALSE(hub.Take("stale"));
  std::optional<ConsoleTicket> taken = hub.Take("fresh");
  ASSERT_TRUE(taken);
  EXPECT_FALSE(hub.Take("fresh"));
  // The descriptor now belongs to taken, so leaving the hub did not close it.
  EXPECT_FALSE(fresh.Closed());
}

TEST_F(StreamHubTest, UseIsRecordedAtMostOnceAMinutePerSession) {
  const auto first = hub.Open(SessionOf("ann", "a1"), Context());
  const auto second = hub.Open(SessionOf("ann", "a1"), Context());
  // Opening counted as a use at second 0, so this one is too soon. At 61 the first stream records
  // and the second, sharing the token, does not; at 91 only 30 seconds have passed; at 122 it is
  // 61 again, which makes two.
  first->Used();
  EXPECT_TRUE(touched.empty());
  now = now + 61s;
  first->Used();
  second->Used();
  now = now + 30s;
  second->Used();
  EXPECT_EQ(touched, std::vector<std::string>{"a1"});
  now = now + 31s;
  second->Used();
  EXPECT_EQ(touched.size(), 2u);
}

}  // namespace
}  // namespace tormel::api
