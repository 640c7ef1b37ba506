/*
 * Drives a Server over socket pairs, with a thread for each request, and checks the reply, the log
 * and the tools that ran. Sign-ins with the password "slow" park inside PAM and use up the slots,
 * so a test can decide when a waiting request gets its turn by cancelling `release`.
 */
#include "cmd/tormel-authd/server.h"

#include <sys/socket.h>

#include <atomic>
#include <list>

#include "cmd/tormel-authd/fake_host.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"

namespace tormel::authd {
namespace {

using test::Eventually;
using test::Must;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kAccepted[] = "{\"ok\":true}\n";
constexpr char kReboot[] = R"({"op":"reboot"})";
constexpr char kSlowSignIn[] = R"({"user":"root","password":"slow"})";

class ServerTest : public ::testing::Test {
 protected:
  // Wakes any sign-in still parked in PAM, so that joining the threads does not have to wait out
  // its sleep.
  ~ServerTest() override { release.Cancel(); }

  // PAM keeps a sign-in with the password "slow" waiting until `release` is cancelled.
  void Start(Timing timing = {.FailDelay = 0s, .SlotWait = test::kPatience}) {
    Host host = fake.host();
    host.pam = [this](auto&&, auto&&, const std::string& password, auto&&) {
      if (password == "slow") {
        // Counted before the sleep, so that FillSlots can tell when a sign-in already holds its
        // slot.
        ++inside_pam;
        (void)release.context().Sleep(test::kPatience);
      }
      return Status();
    };
    // The peer is the test process itself, so its own group is the one to admit.
    server.emplace(log.logger(), rootsock::Admission{.SocketGID = getegid()},
                   Decisions(log.logger(), {.AllowPower = true}, host), timing);
  }

  UniqueFd Send(const std::string& request) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends), 0);
    UniqueFd client(ends[0]);
    Must(WriteAll({}, client.get(), request + "\n"));
    // The temporary UniqueFd lasts until `serve` returns and then closes the server's end. Reply
    // reads up to that close, so a request that gets no answer reads as an empty string.
    threads.emplace_back([this, fd = ends[1]] { server->serve(UniqueFd(fd).get()); });
    return client;
  }

  static std::string Reply(const UniqueFd& client) {
    return Must(ReadAll(test::Patiently(), client.get()));
  }

  // Waiting until all four are inside PAM matters: a request sent earlier could take a slot before
  // them.
  void FillSlots() {
    for (int count = 0; count < 4; ++count) slow_clients.push_back(Send(kSlowSignIn));
    ASSERT_TRUE(Eventually([&] { return inside_pam == 4; }));
  }

  FakeHost fake;
  test::CapturedLog log;
  CancelSource release;
  std::atomic<int> inside_pam = 0;
  std::optional<Server> server;
  std::vector<UniqueFd> slow_clients;
  // Declared last and so destroyed first: the threads are joined while the server, log and fake
  // host they use still exist.
  std::list<std::jthread> threads;
};

TEST_F(ServerTest, PolicyNeedsNoSlotAndStatesWhatIsOff) {
  Start();
  FillSlots();
  EXPECT_EQ(Reply(Send(R"({"op":"policy"})")),
            R"({"ok":true,"allow_shell":false,"allow_privileged_reset":false,"allow_power":true,)"
            R"("admin_group":"tormel-admins"})"
            "\n");
  // Policy requests are answered without a log entry, and the parked sign-ins log only once they
  // are decided.
  EXPECT_EQ(log.text(), "");
}

TEST_F(ServerTest, WhatIsWrongWithARequestIsOnlyLogged) {
  Start();
  EXPECT_EQ(Reply(Send(R"({"user":"-r","password":"hunter2"})")),
            "{\"ok\":false,\"reason\":\"malformed request\"}\n");
  EXPECT_THAT(log.text(), HasSubstr("user name cannot begin with a hyphen"));
  EXPECT_THAT(log.text(), Not(HasSubstr("hunter2")));
}

TEST_F(ServerTest, ARefusalIsDelayed) {
  Start({.FailDelay = 200ms});
  const auto asked = Context::Clock::now();
  EXPECT_THAT(Reply(Send(R"({"user":"bob","rhost":"192.0.2.1"})")), HasSubstr("not authorised"));
  EXPECT_GE(Context::Clock::now() - asked, 200ms);
  EXPECT_THAT(log.text(),
              HasSubstr(fmt::format("level=INFO msg=authentication user=bob rhost=192.0.2.1 "
                                    "peer_uid={} peer_pid={} outcome=refused "
                                    "reason=\"not authorised\"\n",
                                    geteuid(), getpid())));
}

TEST_F(ServerTest, AnAcceptanceIsNotDelayed) {
  // A delay this long would outlast the test's patience if it were applied to an acceptance.
  Start({.FailDelay = 2 * test::kPatience});
  EXPECT_EQ(Reply(Send(kReboot)), kAccepted);
  EXPECT_THAT(log.text(), HasSubstr("level=INFO msg=reboot "));
}

TEST_F(ServerTest, TheWaitForASlotIsBounded) {
  Start({.SlotWait = 1s});
  FillSlots();
  EXPECT_EQ(Reply(Send(kReboot)), "");
  EXPECT_THAT(log.text(), HasSubstr("outcome=refused reason=\"no slot came free in time\""));
  release.Cancel();
  // Destroying the threads joins them, so by the next line a reboot that was wrongly still pending
  // would have left its call.
  threads.clear();
  EXPECT_EQ(fake.calls(), "");
}

TEST_F(ServerTest, OnlyRequestsThatAreStillAwaitedAreCarriedOut) {
  Start();
  FillSlots();
  // Closes the client while its request is waiting for a slot, so the server finds the peer gone
  // when the turn comes.
  Send(kReboot).Reset();
  const UniqueFd done_writing = Send(R"({"op":"power-off"})");
  // Only the writing side is shut. The client still reads, so this must not be taken for a
  // hang-up.
  shutdown(done_writing.get(), SHUT_WR);

  release.Cancel();
  EXPECT_EQ(Reply(done_writing), kAccepted);
  threads.clear();
  // Both requests waited for a slot, yet only the second reached the tool.
  EXPECT_EQ(fake.calls(), "systemctl[poweroff]\n");
  EXPECT_THAT(log.text(), HasSubstr("reason=\"the peer stopped waiting\""));
}

}  // namespace
}  // namespace tormel::authd
