// A test mail from the console's settings page through a real SMTP server on loopback, which
// offers STARTTLS with a certificate the daemon is made to trust. Mail settings need a signed-in
// administrator: the account is made in the host services' private mount namespace.
#include <string>

#include "internal/mail/test_server.h"
#include "pkg/base/path.h"
#include "test/hostservices/service_fixture.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

constexpr char kUser[] = "relay";
constexpr char kPassword[] = "a proper relay passphrase";
constexpr char kAdmin[] = "operator";
constexpr char kAdminPassword[] = "a long and proper passphrase";

class ConsoleMail : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    if (!LookPath("chromium").ok()) GTEST_SKIP() << "needs Debian's chromium";
    host->Write("/etc/pam.d/tormel", "auth required pam_unix.so\naccount required pam_unix.so\n");
    AddUser(kAdmin, {"--groups", "tormel-admins"});
    host->Run({"chpasswd"}, fmt::format("{}:{}\n", kAdmin, kAdminPassword));
    Start("tormel-authd");
  }
};

TEST_F(ConsoleMail, ATestMailIsSentAndAWrongPasswordShowsItsStep) {
  mail::MailServer smtp({.security = "starttls", .user = kUser, .password = kPassword});
  const TempDir dir;
  const std::string roots = dir.Write("roots.pem", smtp.certificate());
  const LoopbackPort port;
  Command daemon_command = ToolCommand({PrivateHost::Program("tormeld"), "-listen",
                                        fmt::format("127.0.0.1:{}", port.number()), "-state-dir",
                                        dir.Path("state"), "-tormel",
                                        PrivateHost::Program("tormel-system-s390x"),
                                        "-auth-socket", kSocket});
  // The host's usual roots, as OpenSSL finds them, are the test server's certificate alone.
  daemon_command.env.push_back("SSL_CERT_FILE=" + roots);
  daemon_command.env.push_back("HOME=" + dir.Path(""));
  Background daemon(daemon_command);
  ASSERT_TRUE(Eventually([&] {
    return daemon.output().find("msg=\"tormel api listening\"") != std::string::npos;
  })) << daemon.output();

  Command browser = ToolCommand({"node", JoinPath(TORMEL_WEB_DIR, "browser/mail.mjs")});
  browser.env.push_back(fmt::format("TORMEL_URL=http://127.0.0.1:{}", port.number()));
  browser.env.push_back(fmt::format("TORMEL_SMTP_PORT={}", smtp.port()));
  browser.env.push_back(std::string("TORMEL_SMTP_USER=") + kUser);
  browser.env.push_back(std::string("TORMEL_SMTP_PASSWORD=") + kPassword);
  browser.env.push_back(std::string("TORMEL_USER=") + kAdmin);
  browser.env.push_back(std::string("TORMEL_PASSWORD=") + kAdminPassword);
  browser.env.push_back("HOME=" + dir.Path(""));
  browser.env.push_back("PATH=/usr/bin:/bin");
  const CommandOutput out = Must(RunCommand(Context().WithTimeout(std::chrono::minutes(3)), browser));
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n" << daemon.output()
                                << "\nThe mail server wrote:\n" << smtp.output();
  EXPECT_THAT(out.out, HasSubstr("1 passed, 0 failed, 0 skipped"));
  // The first mail arrived, signed in; the refused one did not.
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["auth"], kUser);
  EXPECT_EQ(messages[0]["rcpt_tos"], json::Value::array({"ops@example.org"}));
  EXPECT_THAT(daemon.output(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(daemon.output(), Not(HasSubstr("not the password")));
}

}  // namespace
}  // namespace tormel::test
