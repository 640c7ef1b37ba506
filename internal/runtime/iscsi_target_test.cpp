// The LUN listing against a real iSCSI target: Debian's tgtd on 127.0.0.1, in a mount namespace
// of its own so that its control socket stays out of the host's /run.

#include <signal.h>
#include <unistd.h>

#include "internal/runtime/iscsi.h"
#include "pkg/base/file.h"
#include "pkg/base/process.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::HasSubstr;

constexpr char kTarget[] = "iqn.2026-01.test:disks";

// Runs a real tgtd for as long as the object lives, with one target that offers disks of 4 and 8
// MiB as LUNs 1 and 2.
class Target {
 public:
  Target() {
    // unshare, the shell and tgtd replace one another through exec, so the PID in `tgtd_` is
    // tgtd's own. Admin needs that to find the mount namespace, and the destructor to kill the
    // right process.
    const std::string script = fmt::format(
        "mount -t tmpfs tmpfs /run && exec /usr/sbin/tgtd -f -C {} --iscsi portal=127.0.0.1:{}",
        control_, port_.number());
    tgtd_.emplace(Must(Process::Start({.argv = {"/usr/bin/unshare", "--mount", "--propagation",
                                                "private", "/bin/sh", "-c", script},
                                       .env = {"LANG=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}})));
    // tgtd takes a moment to open its control channel, and the commands after this one are not
    // repeated, so a harmless query is retried until it is answered.
    EXPECT_TRUE(test::Eventually([&] { return Admin({"--op", "show", "--mode", "target"}); }));
    EXPECT_TRUE(Admin({"--op", "new", "--mode", "target", "--tid", "1", "-T", kTarget}));
    for (int lun : {1, 2}) {
      const std::string file = dir_.Path(fmt::format("lun{}.img", lun));
      Must(WriteFile(file, ""));
      // The product is taken before the shift: LUN 1 gets 4 << 20 bytes and LUN 2 gets 8 << 20.
      // The files are sparse, so they take hardly any disk space.
      EXPECT_EQ(truncate(file.c_str(), off_t(lun * 4 << 20)), 0);
      EXPECT_TRUE(Admin({"--op", "new", "--mode", "logicalunit", "--tid", "1", "--lun",
                         std::to_string(lun), "-b", file}));
    }
    EXPECT_TRUE(Admin({"--op", "bind", "--mode", "target", "--tid", "1", "-I", "ALL"}));
  }
  ~Target() {
    if (tgtd_) {
      // tgtd leaves its targets only when asked to; killing it is enough here.
      if (Status killed = tgtd_->Signal(SIGKILL); !killed.ok()) ADD_FAILURE() << killed.error();
      // Waits before the members are destroyed, so tgtd has let go of the image files when the
      // temporary directory is removed.
      if (!tgtd_->Wait(test::Patiently()).ok()) ADD_FAILURE() << "tgtd did not end";
    }
  }

  // Once an account is bound, the target asks for a login. Pool() carries no user or password, so
  // a test has to fill them in.
  void RequireLogin(const std::string& user, const std::string& password) {
    EXPECT_TRUE(
        Admin({"--op", "new", "--mode", "account", "--user", user, "--password", password}));
    EXPECT_TRUE(Admin({"--op", "bind", "--mode", "account", "--tid", "1", "--user", user}));
  }

  domain::StoragePool Pool() const {
    return {.Name = "san",
            .Kind = domain::kPoolISCSI,
            .Portal = fmt::format("127.0.0.1:{}", port_.number()),
            .Target = kTarget};
  }

 private:
  // tgtadm inside tgtd's mount namespace.
  bool Admin(std::vector<std::string> args) {
    std::vector<std::string> argv = {"/usr/bin/nsenter",
                                     fmt::format("--mount=/proc/{}/ns/mnt", tgtd_->pid()),
                                     "/usr/sbin/tgtadm",
                                     "-C",
                                     std::to_string(control_),
                                     "--lld",
                                     "iscsi"};
    argv.insert(argv.end(), args.begin(), args.end());
    const Result<CommandOutput> run = RunCommand(test::Patiently(), {.argv = argv});
    return run.ok() && run->status.success();
  }

  test::TempDir dir_;
  test::LoopbackPort port_;
  // tgtd's own control channel, apart from any other tgtd of this host.
  const int control_ = 100 + port_.number() % 800;
  std::optional<Process> tgtd_;
};

class ISCSITargetTest : public ::testing::Test {
 protected:
  // A skip here returns before the target is made and keeps the test body from running, so the
  // tests may use `target_` without checking it.
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "tgtd needs root";
    for (const char* tool : {"/usr/sbin/tgtd", "/usr/bin/iscsi-ls", "/usr/bin/unshare"}) {
      if (!FileExists(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    target_.emplace();
  }

  // Counts the tool runs while running the real tools.
  ISCSILister lister_{[this](const Context& ctx, const std::vector<std::string>& env,
                             const std::string& tool, const std::vector<std::string>& args) {
    ++runs_;
    return RunISCSITool(ctx, env, tool, args);
  }};
  // Declared after the lister whose runner counts in it; that works because the runner is not
  // called before the fixture is complete.
  int runs_ = 0;
  std::optional<Target> target_;
};

TEST_F(ISCSITargetTest, ListsTheDiskLUNsWithTheirSizes) {
  const std::vector<ISCSILUN> expected = {{1, 4 << 20}, {2, 8 << 20}};
  EXPECT_EQ(Must(lister_.List(Context(), target_->Pool())), expected)
      << "the target's controller at LUN 0 is no disk";
  // The first listing has run several tools by now. An unchanged count after the second call shows
  // that it was answered from the cache.
  const int runs = runs_;
  EXPECT_EQ(Must(lister_.List(Context(), target_->Pool())), expected);
  EXPECT_EQ(runs_, runs) << "kept for 30 seconds";
}

TEST_F(ISCSITargetTest, LogsInWithCHAPAndRemembersARefusal) {
  target_->RequireLogin("ann", "secret123456");
  domain::StoragePool pool = target_->Pool();
  pool.User = "ann";
  pool.Password = "wrong-secret";
  const Result<std::vector<ISCSILUN>> refused = lister_.List(Context(), pool);
  EXPECT_THAT(refused, FailsWith(HasSubstr("Authentication failure")));
  // The message comes from the tool's own output, so this checks that the password does not get
  // back to the caller that way.
  EXPECT_THAT(refused.error().message(), ::testing::Not(HasSubstr("wrong-secret")));
  const int runs = runs_;
  EXPECT_THAT(lister_.List(Context(), pool), FailsWith(HasSubstr("Authentication failure")));
  EXPECT_EQ(runs_, runs) << "a refusal is kept too";

  // The new password makes another cache key, so the login is tried at once although the refusal
  // is still fresh.
  pool.Password = "secret123456";
  EXPECT_EQ(Must(lister_.List(Context(), pool)).size(), 2u);
}

// Why an iSCSI pool's user may not hold an at sign.
TEST_F(ISCSITargetTest, ToolsTakeWhatFollowsAnAtSignInTheUserForThePortal) {
  target_->RequireLogin("ann@example", "secret123456");
  domain::StoragePool pool = target_->Pool();
  pool.User = "ann@example";
  pool.Password = "secret123456";
  EXPECT_THAT(lister_.Discover(Context(), pool), FailsWith(HasSubstr("example@127.0.0.1")));
}

}  // namespace
}  // namespace tormel::runtime
