/*
 * Runs the host tool wrappers against shell scripts that FakeHost writes, and checks the class and
 * reason of the error that comes back. A script's output and exit status choose the path through
 * the wrapper, and its `calls` file shows afterwards which tools ran.
 */
#include "cmd/tormel-authd/host_tools.h"

#include "cmd/tormel-authd/fake_host.h"
#include "cmd/tormel-authd/refusal.h"
#include "test/support/expect.h"

namespace tormel::authd {
namespace {

using test::FailsAs;
using test::FailsWith;
using ::testing::HasSubstr;

std::string Reason(const Status& status) { return status.ok() ? "ok" : ReasonOf(status.error()); }

TEST(HostTools, RefusalIsEverythingTheToolPrintedInOrder) {
  FakeHost fake;
  auto run = [&](const char* script) { return HostPower{fake.Stub("tool", script)}.Run("x"); };
  // Standard error is merged into standard output, and only the ends are trimmed: "
  // one\ntwo\nthree\n" loses its first space and last newline.
  EXPECT_EQ(Reason(run("echo ' one'; echo two >&2; echo three; exit 3")), "one\ntwo\nthree");
  EXPECT_EQ(Reason(run("exit 1")), "the host refused it");
  EXPECT_EQ(Reason(run("kill -9 $$")), "the host refused it");
  // The environment is NUL-separated, so `tr` makes it one line; `cat` would add anything that
  // arrived on standard input. The exact match shows that the tool gets these two variables and no
  // input.
  EXPECT_EQ(Reason(run("tr '\\0' ' ' </proc/$$/environ; cat; exit 1")),
            "PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C");
}

TEST(HostTools, AToolThatHangsIsKilled) {
  FakeHost fake;
  // With `exec`, sleep takes over the script's own process, so killing that process leaves no
  // child running.
  const std::string tool = fake.Stub("tool", "exec sleep 1000");
  const Status power = HostPower{tool, 50ms}.Run("x");
  EXPECT_THAT(power, FailsWith(tool + " did not finish"));
  EXPECT_FALSE(power.Is(ErrHostRefused));
  EXPECT_THAT((PasswordTool{tool, 50ms}.Set("alice", "secret")), FailsAs(ErrPasswordRefused));
}

TEST(HostTools, PasswordRefusalIsTheFirstLineThatSaysSomething) {
  // Each pair is the output and what follows the fixed sentence. In the third, the "error:" line
  // is skipped, then the prefix and two control characters go, which leaves "too simple".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"chpasswd: (user a) pam_chauthtok() failed, error:\n \n", ""},
      {"failed, error:\n  chpasswd: too\x1b\x7f simple \nsecond", ": too simple"},
      {std::string(201, 'x'), ": " + std::string(200, 'x')},
  };
  for (const auto& [output, detail] : cases) {
    EXPECT_EQ(RefusalReason(output), "the host refused the password" + detail);
  }
}

TEST(HostTools, FailedCreationRemovesOnlyItsOwnAccount) {
  // Status 9 rules out removal even though the comment matches. When userdel itself fails, the
  // first failure comes back unchanged, without the note about removal.
  const struct {
    const char* what;
    int useradd_status;
    const char* comment;  // Of the account that is there afterwards, if any.
    int userdel_status;
    bool removal_tried;
    const char* reason;
  } cases[] = {
      {"half made", 12, "TORMEL account", 0, true, "no (the half-created account was removed)"},
      {"half made and stuck", 12, "TORMEL account", 1, true, "no"},
      {"nothing made", 1, nullptr, 0, false, "no"},
      {"name in use", 9, "TORMEL account", 0, false, "no"},
      {"made by somebody else", 1, "Carol", 0, false, "no"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    FakeHost fake;
    fake.Stub("useradd", fmt::format("echo no; exit {}", test.useradd_status));
    fake.Stub("userdel", fmt::format("exit {}", test.userdel_status));
    // Without a comment no account is added, so the lookup fails and there is nothing to remove.
    if (test.comment) {
      fake.Add("carol", 1000);
      fake.accounts.at("carol").comment = test.comment;
    }
    const Host host = fake.host();
    const Status created = host.users.Create("carol", false, host.LookupAccount);
    EXPECT_THAT(created, FailsAs(ErrHostRefused));
    EXPECT_EQ(Reason(created), test.reason);
    EXPECT_EQ(Value(fake.calls(), HasSubstr("userdel[carol]")), test.removal_tried);
  }
}

}  // namespace
}  // namespace tormel::authd
