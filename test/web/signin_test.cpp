// The console's sign-in in a browser against a daemon whose sign-in service is the real
// tormel-authd, on an account made in a private mount namespace.
#include <string>

#include "test/web/browser_fixture.h"

namespace tormel::test {
namespace {

constexpr char kUser[] = "operator";
constexpr char kPassword[] = "a long and proper passphrase";

class ConsoleSignIn : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    AddAdministrator(kUser, kPassword);
    Start("tormel-authd");
  }
};

TEST_F(ConsoleSignIn, RefusesLocksSignsOutAndMarksADeletedSessionExpired) {
  const LoopbackPort port;
  host->Run({"mkdir", "-p", "/tmp/console/state"});
  const std::string engine = WriteEngines("/tmp/console");
  ASSERT_NO_FATAL_FAILURE(
      StartDaemon(DaemonCommand(port, {"-state-dir", "/tmp/console/state", "-tormel", engine,
                                       "-auth-socket", kSocket, "-require-token"})));

  const CommandOutput out = RunBrowser("signin.mjs", port, "/tmp/console",
                                       {{"TORMEL_USER", kUser}, {"TORMEL_PASSWORD", kPassword}});
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n"
                                << daemon->output();
  EXPECT_THAT(out.out, HasSubstr("3 passed, 0 failed, 0 skipped"));
  EXPECT_THAT(daemon->output(), Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace tormel::test
