// The daemon as a process: its flags and checks, the state directory, tokens, the instance lock,
// the orderly stop and the adoption of engines at the next start.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>

#include "internal/qmp/client.h"
#include "internal/qmp/operations.h"
#include "internal/runtime/engines.h"
#include "internal/runtime/instance_lock.h"
#include "internal/runtime/stores.h"
#include "internal/store/credential_store.h"
#include "internal/store/open.h"
#include "internal/store/settings_store.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/domain/fixtures.h"
#include "test/runtime/test_node.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel {
namespace {

using test::Eventually;
using test::Must;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test gets its own temporary directory, state path and port. The daemon runs as a separate
// process, so the tests judge it by its exit code, its output, the files it leaves and the state
// database, which they open themselves.
class DaemonTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so the database is still on disk and names the
  // engines to kill. A test that never made the state directory has nothing to stop.
  ~DaemonTest() override {
    // Engines that a daemon started outlive it; the test's must not.
    if (!FileExists(state)) return;
    Result<std::unique_ptr<store::Database>> db = store::Open({}, JoinPath(state, "state.db"));
    if (!db.ok()) return;
    const runtime::Stores stores = runtime::Stores::Over(**db);
    for (const auto& space : stores.definitions.ListAllExecutionSpaces({}).value_or({})) {
      if (const auto record = stores.runtimes.GetRuntime({}, space.ID); record.ok()) {
        // A non-fatal failure, because gtest's fatal assertions cannot be used in a destructor,
        // and because the loop must go on to the remaining engines.
        if (!runtime::KillEngine(*record).ok()) ADD_FAILURE() << "engine left running";
      }
    }
  }

  // HOME lies inside the temporary directory, so a run without -state-dir also stays within the
  // test's own files. Entries in `env` come after these two.
  Command Daemon(std::vector<std::string> flags, std::vector<std::string> env = {}) const {
    Command command;
    command.argv = {test::BuiltProgram("tormeld")};
    command.argv.insert(command.argv.end(), flags.begin(), flags.end());
    command.env = {"LANG=C", "HOME=" + dir.Path("home")};
    command.env.insert(command.env.end(), env.begin(), env.end());
    return command;
  }
  // The flags of a daemon that serves on `port` over the test's state directory.
  std::vector<std::string> Serving(std::vector<std::string> more = {}) const {
    std::vector<std::string> flags = {"-listen", fmt::format("127.0.0.1:{}", port.number()),
                                      "-state-dir", state, "-tormel", engine};
    flags.insert(flags.end(), more.begin(), more.end());
    return flags;
  }
  // Waits for the process to end, so it suits only runs that exit by themselves. A non-zero exit
  // is returned to the caller in the status and is not a failure here. A daemon that is expected
  // to keep serving goes into a test::Background instead.
  CommandOutput Run(std::vector<std::string> flags, std::vector<std::string> env = {}) const {
    return Must(RunCommand(test::Patiently(), Daemon(std::move(flags), std::move(env))));
  }

  // Stores the local Node with a pool and one Execution Space that autostart activates.
  domain::ExecutionSpace DefineAutostart() {
    // No daemon has run yet, so the directory for the database must be made here.
    Must(MakeDirs(state));
    auto db = Must(store::Open({}, JoinPath(state, "state.db")));
    const runtime::Stores stores = runtime::Stores::Over(*db);
    domain::Node node = test::ValidNode(dir.Path("pool"));
    Must(stores.nodes.PutNode({}, node));
    Must(store::SettingsStore(*db).SetSetting({}, "local_node_id", node.ID));
    domain::ExecutionSpace space = test::ValidS390XSpace();
    space.MemoryInitialBytes = space.MemoryMaximumBytes = 256 * domain::kMiB;
    space.Autostart = true;
    // The file must lie in the pool directory given to ValidNode above and bear the volume name of
    // the space's first device; its size follows from that device's cylinder count.
    dir.Write("pool/" + space.Devices[0].Volume,
              runtime::BlankEckdVolume(space.Devices[0].Cylinders));
    Must(stores.definitions.PutExecutionSpace({}, space));
    return space;
  }

  // Opens the database anew on each call and so reads what the daemon process has stored by then.
  // Any error from GetRuntime counts as "no record", while a database that cannot be opened goes
  // through Must.
  std::optional<domain::Runtime> RuntimeOf(const std::string& id) const {
    auto db = Must(store::Open({}, JoinPath(state, "state.db")));
    const Result<domain::Runtime> record = runtime::Stores::Over(*db).runtimes.GetRuntime({}, id);
    if (!record.ok()) return std::nullopt;
    return *record;
  }

  // Watches the log for the line that announces the listening API. Tests wait for it before they
  // read records, connect or send a signal, since the process exists well before it serves.
  static bool Serves(test::Background& daemon) {
    return Eventually([&] {
      return daemon.output().find("msg=\"tormel api listening\"") != std::string::npos;
    });
  }

  // Must stay ahead of `state`, whose initializer calls it; members are initialized in the order
  // of declaration.
  test::TempDir dir;
  const std::string state = dir.Path("state");
  const std::string engine = test::BuiltProgram("tormel-system-s390x");
  test::LoopbackPort port;
};

TEST_F(DaemonTest, FlagMistakesHelpAndTrailingWords) {
  struct Case {
    std::vector<std::string> flags;
    int code;
    // A part of standard error that must appear, not the whole text.
    std::string err;
  };
  // Help exits with 0 and a flag mistake with 2. In the last case -bogus stands after the plain
  // word "extra", where flag parsing has ended, so the flag that gives code 2 in the third case is
  // ignored here and the token is still made.
  const std::vector<Case> cases = {
      {{"-h"}, 0, "Usage of tormeld:"},
      {{"--help"}, 0, "Usage of tormeld:"},
      {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-reconcile-interval", "soon"}, 2, "-reconcile-interval"},
      {{"-session-ttl=5"}, 2, "-session-ttl"},
      {{"-autostart=maybe"}, 2, "-autostart"},
      // Words after the flags change nothing.
      {{"-new-token", "-state-dir", dir.Path("tok"), "extra", "-bogus"}, 0, "Save it now."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.flags, " ")));
    const CommandOutput out = Run(c.flags);
    EXPECT_EQ(out.status.code, c.code) << out.err;
    EXPECT_THAT(out.err, HasSubstr(c.err));
    // The second text is the description of one flag, which shows that the full list is printed
    // and not just its heading.
    if (c.code == 2) {
      EXPECT_THAT(out.err, HasSubstr("Usage of tormeld:"));
      EXPECT_THAT(out.err, HasSubstr("how often to refresh observed state"));
    }
  }
}

// The space with autostart is there as a trap: a daemon that got past its checks would activate it
// and leave a runtime record. All cases share one state directory, and after each of them neither
// a record nor a lock file may exist.
TEST_F(DaemonTest, ConfigurationErrorsStartNothing) {
  const domain::ExecutionSpace space = DefineAutostart();
  // Mode 0644 gives a file that exists but cannot be executed. Writing it also creates the bin
  // directory that the second case passes as the executable.
  const std::string plain = dir.Write("bin/plain", "x", 0644);
  struct Case {
    std::vector<std::string> flags;
    std::string err;
  };
  // The last two cases name a valid engine so that the check of -tormel passes and the later check
  // is the one that refuses.
  const std::vector<Case> cases = {
      {{"-tormel", "bin/engine"},
       "tormeld: the TORMEL executable must be an absolute path, got \"bin/engine\"\n"},
      {{"-tormel", dir.Path("bin")},
       "tormeld: tormel executable " + dir.Path("bin") + " is not an executable file\n"},
      {{"-tormel", plain}, "tormeld: tormel executable " + plain + " is not an executable file\n"},
      {{"-tormel", engine, "-netswitch", dir.Path("no-switch")},
       "tormeld: internal network switch executable " + dir.Path("no-switch") +
           " is missing or not executable; build it with `make` or pass -netswitch\n"},
      {{"-tormel", engine, "-tls-cert", dir.Path("cert.pem")},
       "tormeld: -tls-cert and -tls-key must be given together\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> flags = {"-state-dir", state, "-listen",
                                      fmt::format("127.0.0.1:{}", port.number())};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    const CommandOutput out = Run(flags);
    EXPECT_EQ(out.status.code, 1);
    // Compared as a whole, so a log line written before the refusal would also fail the test.
    EXPECT_EQ(out.err, c.err);
    EXPECT_FALSE(RuntimeOf(space.ID).has_value());
    EXPECT_FALSE(FileExists(JoinPath(state, "tormel.lock")));
  }
}

TEST_F(DaemonTest, DefaultStateDirectoryFollowsTheEnvironment) {
  struct Case {
    std::string name;
    std::vector<std::string> existing;
    std::vector<std::string> env;
    std::string expected;
    std::string notice;
  };
  // With HOME at home in the temporary directory, the first case must create
  // home/.local/state/tormel/state.db. XDG_STATE_HOME replaces the home/.local/state part. In the
  // third case only the directory with the old name exists, and it is used as it stands, with a
  // notice.
  const std::vector<Case> cases = {
      {"home", {}, {}, "home/.local/state/tormel", ""},
      {"xdg", {}, {"XDG_STATE_HOME=" + dir.Path("xdg")}, "xdg/tormel", ""},
      {"old name",
       {"home/.local/state/6prax"},
       {},
       "home/.local/state/6prax",
       "tormel: using the pre-rename state directory " + dir.Path("home/.local/state/6prax") +
           "; rename it to " + dir.Path("home/.local/state/tormel") +
           ", this fallback will be removed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& path : c.existing) Must(MakeDirs(dir.Path(path)));
    const CommandOutput out = Run({"-new-token"}, c.env);
    EXPECT_EQ(out.status.code, 0) << out.err;
    EXPECT_TRUE(FileExists(dir.Path(c.expected + "/state.db"))) << out.err;
    EXPECT_THAT(out.err, StartsWith(c.notice));
    // Without this, the tormel directory made by the first case would still be there in the third,
    // which needs the old name to be the only one.
    Must(RunCommand({}, test::ToolCommand({"rm", "-rf", dir.Path("home"), dir.Path("xdg")})));
  }
}

TEST_F(DaemonTest, OnlyTheLatestTokenVerifies) {
  const CommandOutput first = Run({"-new-token", "-state-dir", state});
  // A relative -tormel ends a serving start with code 1, but making a token does not get as far as
  // that check.
  const CommandOutput second = Run({"-new-token", "-state-dir", state, "-tormel", "relative"});
  ASSERT_EQ(first.status.code, 0) << first.err;
  ASSERT_EQ(second.status.code, 0) << second.err;
  EXPECT_EQ(second.err, "This token is not recoverable: only a PBKDF2 verifier is stored. Save it "
                        "now.\n");
  ASSERT_THAT(first.out, testing::EndsWith("\n"));
  // Standard output carries the token and one newline, and the advice goes to standard error, so
  // dropping the last character leaves the token itself.
  const std::string old_token = first.out.substr(0, first.out.size() - 1);
  const std::string new_token = second.out.substr(0, second.out.size() - 1);
  EXPECT_NE(old_token, new_token);
  // The test has not made this directory, so the mode is the one the daemon chose: access for the
  // owner alone.
  EXPECT_EQ(Must(StatFile(state)).st_mode & 0777, 0700u);

  auto db = Must(store::Open({}, JoinPath(state, "state.db")));
  const store::CredentialStore credentials(*db);
  EXPECT_FALSE(Must(credentials.VerifyAPIToken({}, old_token)));
  EXPECT_TRUE(Must(credentials.VerifyAPIToken({}, new_token)));

  // While a daemon serves on the same database, a newer token replaces the old one at once.
  test::Background daemon(Daemon(Serving()));
  ASSERT_TRUE(Serves(daemon)) << daemon.output();
  const CommandOutput third = Run({"-new-token", "-state-dir", state});
  ASSERT_EQ(third.status.code, 0) << third.err;
  // `credentials` still uses the connection opened before the third run, so the replacement must
  // be visible to a database handle that was already open.
  EXPECT_FALSE(Must(credentials.VerifyAPIToken({}, new_token)));
  EXPECT_TRUE(Must(credentials.VerifyAPIToken({}, third.out.substr(0, third.out.size() - 1))));
  Must(daemon.process().Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait().code, 0) << daemon.output();
}

TEST_F(DaemonTest, ASecondDaemonMeetsTheLock) {
  test::Background first(Daemon(Serving()));
  ASSERT_TRUE(Serves(first)) << first.output();
  test::LoopbackPort other;
  // The port and the database differ from the first daemon's, which leaves the state directory as
  // the only thing the two can collide over.
  const CommandOutput second =
      Run({"-listen", fmt::format("127.0.0.1:{}", other.number()), "-state-dir", state, "-db",
           dir.Path("second.db"), "-tormel", engine});
  EXPECT_EQ(second.status.code, 1);
  EXPECT_THAT(second.err, StartsWith("tormeld: another TORMEL instance is using " + state + ": "));
  // Refused before the database was opened.
  EXPECT_FALSE(FileExists(dir.Path("second.db")));
  Must(first.process().Signal(SIGTERM));
  EXPECT_EQ(first.Wait().code, 0) << first.output();
}

TEST_F(DaemonTest, ATakenPortEndsTheStartAfterReleasingTheLock) {
  // Occupies the address before the daemon tries to bind it.
  port.Listen();
  const CommandOutput out = Run(Serving());
  EXPECT_EQ(out.status.code, 1);
  EXPECT_THAT(out.err, HasSubstr(fmt::format("tormeld: listening on 127.0.0.1:{}", port.number())));
  EXPECT_THAT(out.err, HasSubstr("msg=\"local node\""));
  // Taking the lock from the test process succeeds only if the daemon no longer holds it. The
  // "local node" line above shows that the start had got well under way before it failed.
  Must(runtime::AcquireInstanceLock(state));
}

TEST_F(DaemonTest, GeneratesATLSPairAndServesHTTPSWithIt) {
  const std::string cert = dir.Path("tls/cert.pem");
  const std::string key = dir.Path("tls/key.pem");
  test::Background daemon(Daemon(Serving({"-tls-cert", cert, "-tls-key", key})));
  ASSERT_TRUE(Serves(daemon)) << daemon.output();
  EXPECT_THAT(daemon.output(), HasSubstr("msg=\"generated a self-signed TLS certificate\" cert=" +
                                         cert + " key=" + key + " names=\"["));
  const std::string fingerprint = test::RunTool(
      {"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
  ASSERT_THAT(fingerprint, StartsWith("sha256 Fingerprint="));
  // "sha256 Fingerprint=" has 19 characters. The digest after it has 32 bytes, written as 64 hex
  // digits with 31 colons between them, which makes 95.
  EXPECT_THAT(daemon.output(),
              HasSubstr("msg=\"TLS certificate\" sha256_fingerprint=" +
                        fingerprint.substr(19, 95) + "\n"));
  // The served certificate is the one on disk.
  const CommandOutput curl = Must(RunCommand(
      test::Patiently(),
      test::ToolCommand({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "--cacert", cert,
                         "--resolve", fmt::format("localhost:{}:127.0.0.1", port.number()),
                         fmt::format("https://localhost:{}/", port.number())})));
  // curl checks the served certificate against the file on disk and the name localhost, which
  // --resolve maps to the daemon's port on 127.0.0.1.
  EXPECT_TRUE(curl.status.success()) << curl.err;
  // curl prints 000 when it got no HTTP response. Any real status will do, since only the TLS
  // connection matters here.
  EXPECT_THAT(curl.out, Not(StartsWith("000")));
  Must(daemon.process().Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait().code, 0) << daemon.output();

  // The next start loads the same pair.
  test::Background again(Daemon(Serving({"-tls-cert", cert, "-tls-key", key})));
  ASSERT_TRUE(Serves(again)) << again.output();
  EXPECT_THAT(again.output(), Not(HasSubstr("generated a self-signed")));
  EXPECT_THAT(again.output(), HasSubstr("sha256_fingerprint=" + fingerprint.substr(19, 95)));
  Must(again.process().Signal(SIGTERM));
  EXPECT_EQ(again.Wait().code, 0) << again.output();
}

TEST_F(DaemonTest, StopsOnSignalAndTheNextStartAdoptsTheEngine) {
  const domain::ExecutionSpace space = DefineAutostart();
  // At 50 ms, the 300 ms sleep below leaves room for about six reconcile passes.
  test::Background first(Daemon(Serving({"-reconcile-interval", "50ms"})));
  ASSERT_TRUE(Serves(first)) << first.output();
  // Read once without polling: autostart must have stored the record by the time the API listens.
  const domain::Runtime started = RuntimeOf(space.ID).value_or(domain::Runtime{});
  ASSERT_GT(started.PID, 0) << first.output();
  // A few passes of the loop run beside the server.
  std::this_thread::sleep_for(300ms);

  const auto signalled = std::chrono::steady_clock::now();
  Must(first.process().Signal(SIGTERM));
  EXPECT_EQ(first.Wait().code, 0) << first.output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 6s);
  // The lock file outlives the daemon and keeps its process ID, so its presence alone does not
  // mean that the lock is held; the second daemon starts with it in place.
  EXPECT_EQ(Must(ReadFile(JoinPath(state, "tormel.lock"))),
            fmt::format("{}\n", first.pid()));
  // Signal 0 delivers nothing and only tests whether the process exists.
  EXPECT_EQ(::kill(static_cast<pid_t>(started.PID), 0), 0) << "the engine stopped with the daemon";

  test::Background second(Daemon(Serving()));
  ASSERT_TRUE(Serves(second)) << second.output();
  EXPECT_THAT(second.output(), HasSubstr("msg=reconciled execution-space=" + space.Name));
  const domain::Runtime adopted = RuntimeOf(space.ID).value_or(domain::Runtime{});
  EXPECT_EQ(adopted.PID, started.PID);
  // The system can reuse a process ID, so the start time must match too before this counts as the
  // same engine.
  EXPECT_EQ(adopted.StartTicks, started.StartTicks);

  // Asks the engine itself over the recorded socket, which shows that the adopted record leads to
  // a live engine of this space and not just to an unchanged row.
  auto monitor = Must(qmp::UnixDialer().Dial(test::Patiently(), adopted.QMPSocket));
  const qmp::ExecutionSpaceInfo info =
      Must(qmp::QueryExecutionSpace(test::Patiently(), *monitor));
  EXPECT_EQ(info.ExecutionSpaceName, space.Name);
  monitor.reset();

  // SIGINT must lead to the same orderly exit as SIGTERM. The engine survives this stop as well
  // and is killed by the fixture's destructor.
  Must(second.process().Signal(SIGINT));
  EXPECT_EQ(second.Wait().code, 0) << second.output();
}

}  // namespace
}  // namespace tormel
