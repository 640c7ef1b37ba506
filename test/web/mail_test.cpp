// A test mail from the console's settings page through a real SMTP server on loopback, which
// offers STARTTLS with a certificate the daemon is made to trust. Mail settings need a signed-in
// administrator: the account is made in the host services' private mount namespace.
#include <string>

#include "internal/mail/test_server.h"
#include "test/support/temp_dir.h"
#include "test/web/browser_fixture.h"

namespace tormel::test {
namespace {

constexpr char kUser[] = "relay";
constexpr char kPassword[] = "a proper relay passphrase";
constexpr char kAdmin[] = "operator";
constexpr char kAdminPassword[] = "a long and proper passphrase";

class ConsoleMail : public BrowserFixture {
 protected:
  void SetUp() override {
    BrowserFixture::SetUp();
    if (IsSkipped()) return;
    AddAdministrator(kAdmin, kAdminPassword);
    Start("tormel-authd");
  }
};

TEST_F(ConsoleMail, ATestMailIsSentAndAWrongPasswordShowsItsStep) {
  mail::MailServer smtp({.security = "starttls", .user = kUser, .password = kPassword});
  const TempDir dir;
  const std::string roots = dir.Write("roots.pem", smtp.certificate());
  const LoopbackPort port;
  Command daemon_command =
      DaemonCommand(port, {"-state-dir", dir.Path("state"), "-tormel",
                           PrivateHost::Program("tormel-system-s390x"), "-auth-socket", kSocket});
  // The host's usual roots, as OpenSSL finds them, are the test server's certificate alone.
  daemon_command.env.push_back("SSL_CERT_FILE=" + roots);
  daemon_command.env.push_back("HOME=" + dir.Path(""));
  ASSERT_NO_FATAL_FAILURE(StartDaemon(std::move(daemon_command)));

  const CommandOutput out = RunBrowser("mail.mjs", port, dir.Path(""),
                                       {{"TORMEL_SMTP_PORT", std::to_string(smtp.port())},
                                        {"TORMEL_SMTP_USER", kUser},
                                        {"TORMEL_SMTP_PASSWORD", kPassword},
                                        {"TORMEL_USER", kAdmin},
                                        {"TORMEL_PASSWORD", kAdminPassword}});
  EXPECT_EQ(out.status.code, 0) << out.out << out.err << "\nThe daemon wrote:\n"
                                << daemon->output() << "\nThe mail server wrote:\n"
                                << smtp.output();
  EXPECT_THAT(out.out, HasSubstr("1 passed, 0 failed, 0 skipped"));
  // The first mail arrived, signed in; the refused one did not.
  const auto messages = smtp.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["auth"], kUser);
  EXPECT_EQ(messages[0]["rcpt_tos"], json::Value::array({"ops@example.org"}));
  EXPECT_THAT(daemon->output(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(daemon->output(), Not(HasSubstr("not the password")));
}

}  // namespace
}  // namespace tormel::test
