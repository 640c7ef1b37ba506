// The console's sign-in in a browser against a daemon whose sign-in service is the real
// tormel-authd, on an account made in a private mount namespace.
#include <string>

#include "pkg/base/path.h"
#include "test/hostservices/service_fixture.h"
#include "test/support/loopback.h"

namespace tormel::test {
namespace {

constexpr char kUser[] = "operator";
constexpr char kPassword[] = "a long and proper passphrase";

class ConsoleSignIn : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    if (!LookPath("chromium").ok()) GTEST_SKIP() << "needs Debian's chromium";
    host->Write("/etc/pam.d/tormel", "auth required pam_unix.so\naccount required pam_unix.so\n");
    AddUser(kUser, {"--groups", "tormel-admins"});
    host->Run({"chpasswd"}, fmt::format("{}:{}\n", kUser, kPassword));
    Start("tormel-authd");
  }
};

TEST_F(ConsoleSignIn, RefusesLocksSignsOutAndMarksADeletedSessionExpired) {
  const LoopbackPort port;
  host->Run({"mkdir", "-p", "/tmp/console/state"});
  host->Write("/tmp/console/tormel-system-s390x",
              "#!/bin/sh\nexec " + PrivateHost::Program("tormel-system-s390x") + " \"$@\"\n");
  host->Write("/tmp/console/tormel-system-s370x",
              "#!/bin/sh\nexec " + PrivateHost::Program("tormel-system-s370x") + " \"$@\"\n");
  Background daemon(ToolCommand({PrivateHost::Program("tormeld"), "-listen",
                                 fmt::format("127.0.0.1:{}", port.number()), "-state-dir",
                                 "/tmp/console/state", "-tormel", "/tmp/console/tormel-system-s390x",
                                 "-auth-socket", kSocket, "-require-token"}));
  ASSERT_TRUE(Eventually([&] {
    return daemon.output().find("msg=\"tormel api listening\"") != std::string::npos;
  })) << daemon.output();

  Command browser = ToolCommand({"node", JoinPath(TORMEL_WEB_DIR, "browser/signin.mjs")});
  browser.env.push_back(fmt::format("TORMEL_URL=http://127.0.0.1:{}", port.number()));
  browser.env.push_back(std::string("TORMEL_USER=") + kUser);
  browser.env.push_back(std::string("TORMEL_PASSWORD=") + kPassword);
  browser.env.push_back("HOME=/tmp/console");
  browser.env.push_back("PATH=/usr/bin:/bin");
  const CommandOutput out = Must(RunCommand(Context().WithTimeout(std::chrono::minutes(3)), browser));
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n" << daemon.output();
  EXPECT_THAT(out.out, HasSubstr("3 passed, 0 failed, 0 skipped"));
  EXPECT_THAT(daemon.output(), Not(HasSubstr(kPassword)));
}

}  // namespace
}  // namespace tormel::test
