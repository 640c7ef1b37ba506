// The host terminal in a browser: a signed-in administrator's login shell from the real
// tormel-consoled, in the host services' private mount namespace. The browser side is
// browser/terminal.mjs.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "test/web/browser_fixture.h"

namespace tormel::test {
namespace {

constexpr char kUser[] = "operator";
constexpr char kPassword[] = "a long and proper passphrase";
constexpr char kConsoleSocket[] = "/run/under/consoled.sock";
// Inside the private mount namespace, where the build directory cannot be written.
constexpr char kShots[] = "/tmp/terminal/shots";

class HostTerminalInBrowser : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    // A uid of its own: other tests' private hosts give their first account 1000, and a shell
    // still running under that uid here would stop their userdel.
    AddAdministrator(kUser, kPassword, {"--uid", "2048", "--shell", "/bin/sh"});
    Start("tormel-authd");
    Must(host->CheckPrivate());
    consoled.emplace(ToolCommand(
        {PrivateHost::Program("tormel-consoled"), "-v", "-socket", kConsoleSocket, "-allow"}));
    ASSERT_TRUE(Eventually([&] {
      return consoled->output().find("tormel-consoled listening") != std::string::npos;
    })) << consoled->output();
  }

  // Takes the screenshots out of the namespace for a person to look at.
  void KeepShots() {
    std::vector<std::pair<std::string, std::string>> shots;
    for (const auto& entry : std::filesystem::directory_iterator(kShots)) {
      shots.emplace_back(entry.path().filename(), Must(ReadFile(entry.path())));
    }
    daemon.reset();
    consoled.reset();
    service.reset();
    host.reset();
    ASSERT_OK(MakeDirs(TORMEL_WEB_ARTIFACTS));
    for (const auto& [name, bytes] : shots) {
      EXPECT_OK(WriteFile(JoinPath(TORMEL_WEB_ARTIFACTS, name), bytes));
    }
  }

  std::optional<Background> consoled;
};

TEST_F(HostTerminalInBrowser, RunsACommandAndExplainsAReusedTicket) {
  const LoopbackPort port;
  host->Run({"mkdir", "-p", "/tmp/terminal/state"});
  ASSERT_NO_FATAL_FAILURE(StartDaemon(DaemonCommand(
      port,
      {"-state-dir", "/tmp/terminal/state", "-tormel", PrivateHost::Program("tormel-system-s390x"),
       "-auth-socket", kSocket, "-console-socket", kConsoleSocket, "-require-token"})));

  const CommandOutput out = RunBrowser(
      "terminal.mjs", port, "/tmp/terminal",
      {{"TORMEL_USER", kUser}, {"TORMEL_PASSWORD", kPassword}, {"TORMEL_SHOTS", kShots}});
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n"
                                << daemon->output() << "\ntormel-consoled wrote:\n"
                                << consoled->output();
  EXPECT_THAT(out.out, HasSubstr("2 passed, 0 failed, 0 skipped"));
  EXPECT_THAT(daemon->output(), Not(HasSubstr(kPassword)));
  KeepShots();
}

}  // namespace
}  // namespace tormel::test
