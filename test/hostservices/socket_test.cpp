// What both services do alike: their socket, who may use it, starting and stopping.

#include <sys/syscall.h>

#include <csignal>
#include <future>

#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::test {
namespace {

// The request "?" is not JSON, so this answer shows that the peer was admitted and its line read,
// with no need for a valid request.
constexpr char kMalformed[] = R"({"ok":false,"reason":"malformed request"})";

class SocketTest : public ServiceFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  // The parameter "authd" gives "tormel-authd".
  const std::string program = "tormel-" + GetParam();

  // A launcher that sets LISTEN_PID as systemd does, with /dev/null for a socket.
  static Words ClaimingSockets(std::string_view count) {
    // The shell's own pid stays the same across exec, so LISTEN_PID names the service itself. The
    // last "sh" becomes $0, and the service's command line after it becomes "$@". Descriptor 3 is
    // the first one that systemd's protocol passes.
    return {"sh", "-c", fmt::format("LISTEN_PID=$$ LISTEN_FDS={} exec \"$@\" 3</dev/null", count),
            "sh"};
  }

  // What the service prints when it fails to start.
  std::string Failure(const Words& flags, const Words& launcher = {}) {
    Background failing(ServiceCommand(program, flags, launcher));
    EXPECT_EQ(failing.Wait().code, 1);
    // A failed start must leave no socket file behind.
    EXPECT_FALSE(FileExists(kSocket));
    return failing.output();
  }

  // The raw system calls change the credentials of one thread only, which then ends.
  static std::string AskAs(uid_t uid, gid_t gid) {
    // The group goes first, since a thread that has given up uid 0 may no longer change its gid.
    // The connection is made in this thread because Linux records a Unix stream peer's credentials
    // when it connects; who writes afterwards makes no difference.
    auto connect = [=] {
      EXPECT_EQ(syscall(SYS_setresgid, gid, gid, gid), 0);
      EXPECT_EQ(syscall(SYS_setresuid, uid, uid, uid), 0);
      return Must(DialUnix(Patiently(), kSocket));
    };
    const UniqueFd connection = std::async(std::launch::async, connect).get();
    (void)WriteAll(Patiently(), connection.get(), "?\n");  // It may be closed already.
    // A refused peer yields an empty text, as Receive takes an early close or reset for an empty
    // reply.
    return Receive(connection).text;
  }
};

TEST_P(SocketTest, OwnSocketBelongsToRootAndTheGroupUntilASignalEndsTheService) {
  for (int signal : {SIGTERM, SIGINT}) {
    Start(program);
    const struct stat info = Must(StatFile(kSocket));
    EXPECT_EQ(info.st_mode, S_IFSOCK | 0660);
    EXPECT_EQ(info.st_uid, 0);
    EXPECT_EQ(info.st_gid, kSocketGID);

    // A silent peer holds up neither other peers nor the end.
    const UniqueFd silent = Must(DialUnix(Patiently(), kSocket));
    EXPECT_EQ(Receive(Send("?")).text, kMalformed);
    Must(service->process().Signal(signal));
    EXPECT_EQ(service->Wait().code, 0);
    // The next round starts the service on the same path again.
    EXPECT_FALSE(FileExists(kSocket));
  }
}

TEST_P(SocketTest, OnlyRootAndTheSocketGroupAreAnswered) {
  AddUser("primary", {"--uid", "2001", "--gid", "tormel"});
  AddUser("supplementary", {"--uid", "2002", "--groups", "tormel"});
  AddUser("outsider", {"--uid", "2003", "--groups", "tormel-admins"});
  Start(program);
  // Leaves the service's own check as the only one.
  host->Run({"chmod", "-R", "a+rwX", "/run/under"});

  // This uid has no account, so only the gid it connects with can admit it.
  constexpr uid_t kNoAccount = 2999;
  constexpr gid_t kOtherGroup = 77;
  EXPECT_EQ(AskAs(0, kOtherGroup), kMalformed);
  EXPECT_EQ(AskAs(kNoAccount, kSocketGID), kMalformed);
  // These two connect with the same foreign gid as the outsider below. What sets them apart is the
  // membership their accounts were given, one as primary and one as supplementary group.
  EXPECT_EQ(AskAs(2001, kOtherGroup), kMalformed);
  EXPECT_EQ(AskAs(2002, kOtherGroup), kMalformed);
  // Belonging to tormel-admins does not open the socket.
  for (uid_t uid : {uid_t{2003}, kNoAccount}) {
    EXPECT_EQ(AskAs(uid, kOtherGroup), "");
    EXPECT_THAT(service->output(),
                HasSubstr(fmt::format("level=WARN msg=\"refusing a peer outside the socket group\" "
                                      "peer_uid={} peer_pid={}\n",
                                      uid, getpid())));
  }
}

TEST_P(SocketTest, TakesOverTheSocketThatSystemdPassesAndLeavesItsFile) {
  // The launcher starts the service only when a first peer connects, so Start, which waits for the
  // service's own log line, would wait in vain.
  service.emplace(ServiceCommand(program, {"-socket", "/run/unused.sock"},
                                 {"systemd-socket-activate", "--listen", kSocket}));
  ASSERT_TRUE(EventuallyLogs("Listening on"));
  EXPECT_EQ(Receive(Send("?")).text, kMalformed);
  EXPECT_THAT(service->output(),
              HasSubstr(fmt::format("socket={} socket_activated=true", kSocket)));
  EXPECT_FALSE(FileExists("/run/unused.sock"));

  Must(service->process().Signal(SIGTERM));
  EXPECT_EQ(service->Wait().code, 0);
  // The service did not make this file, so it stays, unlike the service's own socket.
  EXPECT_TRUE(FileExists(kSocket));
}

TEST_P(SocketTest, BadActivation) {
  // The count is refused before descriptor 3 is looked at; with a count of one, /dev/null itself
  // is the failure.
  EXPECT_EQ(Failure({}, ClaimingSockets("2")),
            fmt::format("{0}: systemd passed 2 sockets; {0} listens on exactly one\n", program));
  EXPECT_THAT(Failure({}, ClaimingSockets("1")),
              HasSubstr(program + ": using the socket systemd passed: "));
  // A count that is not a number is no activation: the service makes its own socket, or Start
  // would throw.
  Start(program, {}, ClaimingSockets("many"));
  EXPECT_THAT(service->output(), HasSubstr("socket_activated=false"));
}

TEST_P(SocketTest, BadFlags) {
  EXPECT_EQ(Failure({"-socket-group", "none"}),
            program + ": socket group \"none\": unknown group none\n");
  const Words path_flags =
      GetParam() == "authd" ? Words{"-chpasswd", "-systemctl"} : Words{"-passwd"};
  for (const std::string& flag : path_flags) {
    EXPECT_EQ(Failure({flag, "relative", GetParam() == "authd" ? "-allow-power" : "-allow"}),
              fmt::format("{}: {} must be an absolute path, not \"relative\"\n", program, flag));
  }
}

TEST_P(SocketTest, AStrayWordDoesNotSwitchAPermissionOn) {
  Background failing(
      ServiceCommand(program, {GetParam() == "authd" ? "-allow-power" : "-allow", "false"}));
  // Status 2 stands for wrong usage, 1 for a failed start. The switch takes no separate value, so
  // "false" is left over as an argument and must stop the program.
  EXPECT_EQ(failing.Wait().code, 2);
  EXPECT_THAT(failing.output(), HasSubstr("unexpected argument \"false\"\nUsage of " + program));
}

// The parameter ends the test's name, as in Services/SocketTest.BadFlags/authd.
INSTANTIATE_TEST_SUITE_P(Services, SocketTest, ::testing::Values("authd", "consoled"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tormel::test
