// Users and roles from the console's settings page through the real tormel-authd, on accounts in
// the host services' private mount namespace. The last-administrator guard only refuses where no
// account that may sign in is left, so that part runs with an API token, after the host lost root
// and every member of the admin group.
#include <map>
#include <string>

#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "test/web/browser_fixture.h"

namespace tormel::test {
namespace {

constexpr char kAdmin[] = "operator";
constexpr char kAdminPassword[] = "a long and proper passphrase";
constexpr char kOther[] = "bob";
constexpr char kShots[] = "/tmp/console/shots";

class ConsoleUsers : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    for (const char* name : {kAdmin, kOther}) AddAdministrator(name, kAdminPassword);
    Start("tormel-authd");
  }

  // One phase of the browser script; its output when it failed.
  void RunPhase(const LoopbackPort& port, const std::string& phase,
                const std::string& token) const {
    const CommandOutput out = RunBrowser("users.mjs", port, "/tmp/console",
                                         {{"TORMEL_PHASE", phase},
                                          {"TORMEL_USER", kAdmin},
                                          {"TORMEL_PASSWORD", kAdminPassword},
                                          {"TORMEL_OTHER", kOther},
                                          {"TORMEL_TOKEN", token},
                                          {"TORMEL_SHOTS", kShots}});
    EXPECT_EQ(out.status.code, 0) << phase << ":\n" << out.out << out.err;
    EXPECT_THAT(out.out, HasSubstr(" passed, 0 failed, 0 skipped")) << phase;
  }

  // The screenshots live in the namespace's own /tmp; they are read before leaving it.
  std::map<std::string, std::string> TakeShots() const {
    std::map<std::string, std::string> shots;
    const std::string found = host->Run({"find", kShots, "-name", "*.png"});
    for (std::string_view path : Split(found, '\n')) {
      if (path.empty()) continue;
      shots[BaseName(path)] = Must(ReadFile(std::string(path)));
    }
    return shots;
  }
};

TEST_F(ConsoleUsers, AccountsAreMadeLockedUnlockedDeletedAndTheLastAdministratorIsKept) {
  const LoopbackPort port;
  std::map<std::string, std::string> shots;
  {
    host->Run({"mkdir", "-p", "/tmp/console/state", kShots});
    const std::string engine = WriteEngines("/tmp/console");
    const std::string token(Trim(host->Run(
        {PrivateHost::Program("tormeld"), "-new-token", "-state-dir", "/tmp/console/state"})));
    ASSERT_NO_FATAL_FAILURE(
        StartDaemon(DaemonCommand(port, {"-state-dir", "/tmp/console/state", "-tormel", engine,
                                         "-auth-socket", kSocket, "-require-token"})));

    RunPhase(port, "accounts", token);
    ASSERT_FALSE(HasFailure()) << "The daemon wrote:\n" << daemon->output();

    // The host's administrator takes root and the admin group's members away: no account may sign
    // in now, and the administrator role is all that is left to grant permissions with.
    host->Run({"gpasswd", "--members", "", "tormel-admins"});
    std::string passwd;
    const std::string before = Must(ReadFile("/etc/passwd"));
    for (std::string_view line : Split(before, '\n')) {
      if (!line.empty() && !line.starts_with("root:")) passwd += std::string(line) + "\n";
    }
    host->Write("/etc/passwd", passwd);
    RunPhase(port, "last-administrator", token);
    EXPECT_FALSE(HasFailure()) << "The daemon wrote:\n" << daemon->output();
    EXPECT_THAT(daemon->output(), Not(HasSubstr(kAdminPassword)));
    shots = TakeShots();
  }
  daemon.reset();
  service.reset();
  host.reset();
  // Back on the machine's own file systems, where the build keeps its artefacts.
  Must(MakeDirs(TORMEL_WEB_ARTIFACTS, 0755));
  for (const auto& [name, png] : shots) {
    Must(WriteFile(JoinPath(TORMEL_WEB_ARTIFACTS, name), png, 0644));
  }
  EXPECT_EQ(shots.size(), 16u);
}

}  // namespace
}  // namespace tormel::test
