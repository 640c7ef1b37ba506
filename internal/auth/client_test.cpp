/*
 * Tests the socket client against ScriptedService, a real Unix socket server on its own thread
 * that gives the same reply to each connection and records what it was sent. The tests cover the
 * exact request lines, policy defaults, time limits, the reply size limit and the wiping of sent
 * requests. Since a request is recorded before it is answered, a test may read requests() as soon
 * as its call has returned with a reply.
 */
#include "internal/auth/client.h"

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "pkg/base/fd.h"
#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::auth {
namespace {

using ::testing::HasSubstr;
using test::FailsAs;
using test::FailsWith;
using test::Must;

// Serves one scripted reply per connection and keeps the request lines it read.
class ScriptedService {
 public:
  // An empty reply answers nothing and keeps the connection open until the client goes.
  explicit ScriptedService(std::string reply) : reply_(std::move(reply)) {
    // Listening starts before the constructor returns, so a client can connect even if the thread
    // has not yet reached Accept.
    listener_ = Must(ListenUnix(path_));
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedService() {
    // Cancelling comes first: Serve may be blocked in Accept or a read, and join would then wait
    // forever.
    stop_.Cancel();
    thread_.join();
  }

  const std::string& path() const { return path_; }
  std::vector<std::string> requests() {
    // Serve appends from its own thread, so the list is copied under the lock.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Serve() {
    while (true) {
      Result<UniqueFd> connection = Accept(stop_.context(), listener_.get());
      if (!connection.ok()) return;
      Result<std::string> line = ReadOnlyLine(stop_.context(), connection->get(), 1 << 16);
      {
        std::lock_guard lock(mutex_);
        // A request that could not be read is kept as an empty string, so the count still matches
        // the connections.
        requests_.push_back(line.ok() ? *line : "");
      }
      if (reply_.empty()) {
        char byte;
        // Waits until the client closes its end, which is how a silent service is imitated.
        // Closing is no error, so the next connection is then served; cancelling is one and ends
        // the thread.
        Result<size_t> ignored = ReadSome(stop_.context(), connection->get(), {&byte, 1});
        if (!ignored.ok()) return;
        continue;
      }
      if (!WriteAll(stop_.context(), connection->get(), reply_).ok()) return;
    }
  }

  // Must stay before path_, whose initializer uses it.
  test::TempDir dir_;
  std::string path_ = dir_.Path("auth.sock");
  std::string reply_;
  UniqueFd listener_;
  CancelSource stop_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// The fields op, rhost and shell are left out when empty or false, while user and password are
// sent even when empty, as the reboot line shows. The rejected "shutdown" leaves no line, because
// Power fails before connecting.
TEST(ClientTest, RequestsLeaveOutWhatTheyDoNotUse) {
  ScriptedService service(R"({"ok":false,"reason":"invalid credentials"})" "\n");
  Socket socket(service.path());
  Verdict refused = Must(socket.Authenticate({}, "alice", "pw", ""));
  EXPECT_FALSE(refused.accepted);
  EXPECT_EQ(refused.reason, "invalid credentials");
  EXPECT_FALSE(Must(socket.Authenticate({}, "alice", "pw", "192.0.2.1")).accepted);
  EXPECT_FALSE(Must(socket.ManageUser({}, "create-user", "bob", false)).accepted);
  EXPECT_FALSE(Must(socket.ManageUser({}, "create-user", "bob", true)).accepted);
  EXPECT_FALSE(Must(socket.SetPassword({}, "bob", "new")).accepted);
  EXPECT_FALSE(Must(socket.Power({}, "reboot")).accepted);
  EXPECT_THAT(socket.Power({}, "shutdown"), FailsWith("\"shutdown\" is not a power operation"));
  EXPECT_EQ(service.requests(),
            (std::vector<std::string>{
                R"({"user":"alice","password":"pw"})" "\n",
                R"({"user":"alice","password":"pw","rhost":"192.0.2.1"})" "\n",
                R"({"op":"create-user","user":"bob","password":""})" "\n",
                R"({"op":"create-user","user":"bob","password":"","shell":true})" "\n",
                R"({"op":"set-password","user":"bob","password":"new"})" "\n",
                R"({"op":"reboot","user":"","password":""})" "\n",
            }));
}

TEST(ClientTest, PolicyDefaultsAndRefusal) {
  // This reply has no newline, an unknown key and text after the JSON value. The client reads
  // until the service closes the connection and takes the first value; flags that are missing must
  // come out false.
  ScriptedService bare(R"({"ok":true,"unknown":1} trailing)");
  const auth::Policy policy = Must(Socket(bare.path()).Policy({}));
  EXPECT_FALSE(policy.AllowPower);
  EXPECT_FALSE(policy.AllowShell);
  EXPECT_FALSE(policy.AllowPrivilegedReset);
  EXPECT_EQ(policy.AdminGroup, "");
  ScriptedService full(
      R"({"ok":true,"allow_shell":true,"allow_power":true,"admin_group":"ops"})" "\n");
  const auth::Policy given = Must(Socket(full.path()).Policy({}));
  EXPECT_TRUE(given.AllowShell);
  EXPECT_TRUE(given.AllowPower);
  EXPECT_EQ(given.AdminGroup, "ops");
  ScriptedService refusing(R"({"ok":false,"reason":"no"})" "\n");
  Result<auth::Policy> refused = Socket(refusing.path()).Policy({});
  EXPECT_THAT(refused, FailsAs(ErrAuthUnavailable));
  EXPECT_THAT(refused, FailsWith(HasSubstr("the helper refused a policy request: no")));
}

TEST(ClientTest, UnreachableSlowAndOverlongServices) {
  test::TempDir dir;
  EXPECT_THAT(Socket(dir.Path("none.sock")).Authenticate({}, "a", "b", ""),
              FailsWith(HasSubstr("the authentication service is unavailable: ")));

  // Never answers, so only the client's time limit can end the call. The lower bound shows that it
  // really waited, and the wide upper one leaves room for a slow machine.
  ScriptedService silent("");
  auto started = Context::Clock::now();
  EXPECT_THAT(Socket(silent.path(), 300ms).Authenticate({}, "a", "b", ""),
              FailsAs(ErrAuthUnavailable));
  Duration took = Context::Clock::now() - started;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  // The caller's deadline bounds the exchange when it comes first.
  started = Context::Clock::now();
  // The socket's own limit is the default 30 s here, so ending within 5 s proves that the caller's
  // 200 ms were applied.
  EXPECT_THAT(Socket(silent.path()).Policy(Context().WithTimeout(200ms)),
              FailsAs(ErrAuthUnavailable));
  took = Context::Clock::now() - started;
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 5s);

  // A reply that fits in 4096 bytes is read; one byte more is not.
  const std::string head = R"({"ok":true,"reason":")";
  // The head has 21 bytes and the closing quote and brace 2, so 4073 filler bytes give exactly
  // 4096.
  const std::string fits = head + std::string(4096 - head.size() - 2, 'r') + "\"}";
  ASSERT_EQ(fits.size(), 4096u);
  ScriptedService largest(fits);
  EXPECT_TRUE(Must(Socket(largest.path()).Authenticate({}, "a", "b", "")).accepted);
  // With 4074 filler bytes the reply has 4097; cutting it to 4096 drops the closing brace and the
  // JSON no longer parses.
  const std::string over = head + std::string(4097 - head.size() - 2, 'r') + "\"}";
  ScriptedService overlong(over);
  EXPECT_THAT(Socket(overlong.path()).Authenticate({}, "a", "b", ""), FailsAs(ErrAuthUnavailable));
  ScriptedService garbage("not json\n");
  EXPECT_THAT(Socket(garbage.path()).Authenticate({}, "a", "b", ""), FailsAs(ErrAuthUnavailable));
}

TEST(ClientTest, TheSentRequestIsWiped) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd ours(pair[0]);
  UniqueFd theirs(pair[1]);
  std::string wire = R"({"user":"a","password":"secret"})" "\n";
  // Taken before the call because the wipe keeps the length: the string must hold as many zero
  // bytes as it had characters.
  const size_t size = wire.size();
  ASSERT_OK(SendAndWipe({}, ours.get(), wire));
  EXPECT_EQ(wire, std::string(size, '\0'));
  // Also when the write fails.
  theirs.Reset();
  wire = "secret\n";
  // With the other end closed the write cannot succeed, yet all 7 bytes of the line must be zero.
  EXPECT_FALSE(SendAndWipe({}, ours.get(), wire).ok());
  EXPECT_EQ(wire, std::string(7, '\0'));
}

}  // namespace
}  // namespace tormel::auth
