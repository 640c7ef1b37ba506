#include <regex>

#include "internal/api/accounts.h"
#include "internal/mail/test_server.h"
#include "internal/store/credential_store.h"
#include "test/api/host_accounts.h"
#include "test/support/loopback.h"

namespace tormel::api {
namespace {

using test::Eventually;
using test::Must;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kNewPassword[] = "a brand new passphrase";

TEST(PasswordProblem, TheDaemonsOwnRules) {
  const struct {
    std::string user;
    std::string password;
    std::string problem;
  } cases[] = {
      {"alice", "eleven char", "the password must be at least 12 characters"},
      {"alice", "twelve chars", ""},
      {"alice", "äöüäöüäöüäöü", ""},                      // 12 code points, 24 bytes.
      {"alice", "äöüäöüäöüäö", "the password must be at least 12 characters"},
      {"alice", std::string(11, '\xff'), "the password must be at least 12 characters"},
      {"alice", std::string(12, '\xff'), ""},             // Each invalid byte counts as one.
      {"christopherx", "CHRISTOPHERX", "the password must not be the user name"},
      {"christopherx", "ChristopherX", "the password must not be the user name"},
      {"ſtraßenbahner", "STRASSENBAHNER", ""},           // Full folding would match; simple does not.
      {"ſtraßenbahner", "Straßenbahner", "the password must not be the user name"},
      {"ΣΊΣΥΦΟΣΣΊΣΥΦ", "σίσυφοςσίσυφ", "the password must not be the user name"},
      {"alice", "twelve chars\n", "the password must not contain line breaks or NUL characters"},
      {"alice", "twelve\rchars", "the password must not contain line breaks or NUL characters"},
      {"alice", std::string("twelve\0chars", 12),
       "the password must not contain line breaks or NUL characters"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(PasswordProblem(each.user, each.password), each.problem) << each.password;
  }
}

TEST(ResetLimiter, CountsLetThroughRequestsAgainstEveryKey) {
  ResetLimiter limiter;
  const Time start = Time::FromUnix(1'800'000'000);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.Allow(start, {{"user:a", 3}, {"addr:x", 10}}));
  EXPECT_FALSE(limiter.Allow(start, {{"user:a", 3}, {"addr:x", 10}}));
  // The refusal counted against neither key.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(limiter.Allow(start, {{"user:b" + std::to_string(i), 3}, {"addr:x", 10}}));
  EXPECT_FALSE(limiter.Allow(start, {{"user:c", 3}, {"addr:x", 10}}));
  EXPECT_TRUE(limiter.Allow(start + 1h, {{"user:a", 3}, {"addr:x", 10}}));
  limiter.Prune(start + 1h);
  EXPECT_EQ(limiter.size(), 2u);
  limiter.Prune(start + 2h);
  EXPECT_EQ(limiter.size(), 0u);
}

class RecoveryTest : public HostAccountsTest {
 protected:
  void SetUp() override {
    HostAccountsTest::SetUp();
    if (IsSkipped()) return;
    smtp.emplace(mail::MailServer::Options{.security = "none"});
    node->Store(std::string(kSecurityKey),
                R"({"password_reset_enabled":true,"console_url":"https://console.test:8676/"})");
    UseMailPort(smtp->port());
    Must(store::SettingsStore(*node->database).SetUserEmail(node->ctx, "alice", "alice@example.org",
                                                            node->now));
    node->RestartServer();
  }

  void UseMailPort(int port) {
    node->Store(std::string(kMailKey),
                fmt::format(R"({{"host":"127.0.0.1","port":{},"security":"none",)"
                            R"("from":"TORMEL <tormel@mail.test>"}})",
                            port));
  }

  http::Recorder Request(const std::string& user, const std::string& peer = AccountsNode::kPeer) {
    http::Request request("POST", "/api/v1/password-reset/request");
    request.headers().Set("Host", node->api_config.Addr);
    request.headers().Set("Content-Type", "application/json");
    const std::string body = json::Dump({{"username", user}});
    request.headers().Set("Content-Length", std::to_string(body.size()));
    request.SetBody(body);
    request.SetPeer(peer);
    http::Recorder response;
    node->server->Handler()(response, request);
    return response;
  }
  http::Recorder Confirm(const std::string& token, const std::string& password = kNewPassword) {
    return node->Call("POST", "/api/v1/password-reset/confirm",
                      json::Dump({{"token", token}, {"password", password}}));
  }
  // The token of the `count`th mail.
  std::string TokenOfMail(size_t count) {
    std::string body;
    try {
      body = smtp->WaitForMessage(count)["body"];
    } catch (const std::runtime_error& failure) {
      // The daemon's log says why a task sent nothing.
      throw std::runtime_error(
          fmt::format("{}\nthe daemon logged:\n{}", failure.what(), node->log.text()));
    }
    std::smatch found;
    static const std::regex kLink(R"(https://console\.test:8676/#/reset-password\?token=([A-Za-z0-9_-]{43})\r?\n)");
    if (!std::regex_search(body, found, kLink)) throw std::runtime_error("no link in " + body);
    return found[1];
  }
  // Waits until the background task has audited the request.
  ::testing::AssertionResult Audited(const std::string& subject, const std::string& entry) {
    const bool found = Eventually([&] {
      const std::vector<std::string> trail = node->Trail(subject);
      return std::find(trail.begin(), trail.end(), entry) != trail.end();
    });
    if (found) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "no " << entry << " in " << ::testing::PrintToString(node->Trail(subject))
           << "\nthe daemon logged:\n"
           << node->log.text();
  }
  int64_t Links() {
    return Must(node->database->Get<int64_t>(node->ctx, "SELECT count(*) FROM password_resets", {}));
  }

  std::optional<mail::MailServer> smtp;
};

TEST_F(RecoveryTest, TheWholeRoundTrip) {
  node->SignIn("alice");
  node->SignIn("alice");
  const http::Recorder accepted = Request("  alice ");
  EXPECT_EQ(accepted.status(), 202);
  EXPECT_EQ(AccountsNode::Parse(accepted), json::Value({{"status", "accepted"}}));
  const std::string token = TokenOfMail(1);
  const json::Value mail = smtp->Messages()[0];
  EXPECT_EQ(mail["rcpt_tos"], json::Value::array({"alice@example.org"}));
  EXPECT_EQ(mail["headers"]["Subject"], "TORMEL password reset");
  EXPECT_EQ(mail["body"],
            "Someone asked to reset the password of your account on a TORMEL host.\r\n\r\n"
            "To choose a new password, open this link:\r\n\r\n"
            "https://console.test:8676/#/reset-password?token=" + token + "\r\n\r\n"
            "The link works once, for 30 minutes. The request came from 127.0.0.1.\r\n\r\n"
            "If you did not ask for this, ignore this message: nothing changes unless\r\n"
            "the link is used.\r\n");
  EXPECT_TRUE(Audited("alice", "password-reset-requested success: sent"));

  const http::Recorder weak = Confirm(token, "Alice");
  EXPECT_EQ(weak.status(), 400);
  EXPECT_EQ(AccountsNode::Parse(weak)["code"], "weak_password");
  const http::Recorder changed = Confirm(token);
  EXPECT_EQ(changed.status(), 200) << changed.body();
  EXPECT_EQ(AccountsNode::Parse(changed), json::Value({{"status", "changed"}}));
  EXPECT_THAT(node->Trail("alice"),
              Contains("password-reset success: password set through a recovery link; 2 "
                       "session(s) ended"));
  EXPECT_TRUE(SignsInWith("alice", kNewPassword));

  const http::Recorder again = Confirm(token, "yet another passphrase");
  EXPECT_EQ(again.status(), 400);
  EXPECT_EQ(AccountsNode::Parse(again)["code"], "invalid_token");
  EXPECT_THAT(service->output(), Not(HasSubstr(kNewPassword)));
  EXPECT_THAT(node->log.text(), Not(HasSubstr(kNewPassword)));
  EXPECT_THAT(node->log.text(), Not(HasSubstr(token)));
}

TEST_F(RecoveryTest, OnlyTheNewestLinkWorksAndOnlyBeforeItsExpiry) {
  Request("alice");
  const std::string first = TokenOfMail(1);
  Request("alice");
  const std::string second = TokenOfMail(2);
  EXPECT_EQ(AccountsNode::Parse(Confirm(first))["code"], "invalid_token");
  for (const std::string& token : {std::string(42, 'A'), std::string(44, 'A'), std::string(43, 'A')}) {
    EXPECT_EQ(AccountsNode::Parse(Confirm(token))["code"], "invalid_token") << token.size();
  }
  node->now = node->now + 30min;
  EXPECT_EQ(AccountsNode::Parse(Confirm(second))["code"], "invalid_token");
  EXPECT_TRUE(SignsInWith("alice", kOldPassword));
}

TEST_F(RecoveryTest, AFailedChangeLeavesTheLinkUsable) {
  Request("alice");
  const std::string token = TokenOfMail(1);

  // The service refuses: alice left the admin group after she asked.
  host->Run({"gpasswd", "--delete", "alice", "tormel-admins"});
  const http::Recorder refused = Confirm(token);
  EXPECT_EQ(refused.status(), 422) << refused.body();
  EXPECT_EQ(AccountsNode::Parse(refused)["code"], "password_refused");
  EXPECT_THAT(node->Trail("alice"), Contains(StartsWith("password-reset refused: ")));
  host->Run({"gpasswd", "--add", "alice", "tormel-admins"});

  // The service cannot be asked.
  StopAuthd();
  const http::Recorder unavailable = Confirm(token);
  EXPECT_EQ(unavailable.status(), 503);
  EXPECT_EQ(AccountsNode::Parse(unavailable)["code"], "auth_unavailable");
  StartAuthd();

  // Marking the link used fails: the password must not change, and the link still works after.
  node->RunSQL("CREATE TRIGGER no_use BEFORE UPDATE ON password_resets "
               "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");
  const http::Recorder unmarked = Confirm(token);
  EXPECT_EQ(unmarked.status(), 500) << unmarked.body();
  EXPECT_THAT(AccountsNode::Parse(unmarked)["message"].get<std::string>(),
              HasSubstr("injected failure"));
  EXPECT_TRUE(SignsInWith("alice", kOldPassword));
  node->RunSQL("DROP TRIGGER no_use;");

  EXPECT_EQ(Confirm(token).status(), 200);
  EXPECT_TRUE(SignsInWith("alice", kNewPassword));
}

TEST_F(RecoveryTest, IneligibleRequestsAreAnsweredAlikeAndOnlyAudited) {
  const struct {
    std::string name;
    std::string entry;
  } cases[] = {
      {"nobody", "password-reset-requested refused: not-eligible: no account that may sign in has this name"},
      {"carol", "password-reset-requested refused: not-eligible: no account that may sign in has this name"},
      {"root", "password-reset-requested refused: not-eligible: root's password is never recovered by email"},
      {"bob", "password-reset-requested refused: not-eligible: member of a privileged group; the "
              "host does not allow recovering these accounts"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(Request(each.name).status(), 202);
    EXPECT_TRUE(Audited(each.name, each.entry)) << each.name;
  }
  for (const std::string body : {R"({"username":"   "})", R"({"username":""})", R"({"user":"a"})"}) {
    const http::Recorder answer = node->Call("POST", "/api/v1/password-reset/request", body);
    EXPECT_EQ(answer.status(), 400) << body;
    EXPECT_EQ(AccountsNode::Parse(answer)["code"], "malformed");
  }
  EXPECT_EQ(AccountsNode::Parse(Request(std::string(257, 'n')))["message"], "username is required");
  EXPECT_EQ(Request(std::string(256, 'n')).status(), 202);
  EXPECT_THAT(smtp->Messages(), IsEmpty());
}

TEST_F(RecoveryTest, RateLimitsPerNameAndPerAddress) {
  for (int i = 0; i < 3; ++i) Request("alice");
  TokenOfMail(3);
  // Refusals are recorded before the request returns, with no task of their own.
  for (int i = 0; i < 20; ++i) Request("alice");
  const std::vector<std::string> trail = node->Trail("alice");
  EXPECT_EQ(std::count(trail.begin(), trail.end(), "password-reset-requested refused: rate limited"),
            20);
  // Seven more names from the same address reach ten; the eleventh is refused.
  for (int i = 0; i < 7; ++i) Request("someone" + std::to_string(i));
  Request("bob");
  EXPECT_TRUE(Audited("bob", "password-reset-requested refused: rate limited"));
  // A request that finds every slot taken is dropped, so this one waits for the others.
  EXPECT_TRUE(Eventually([&] { return tasks->Running() == 0; }))
      << tasks->Running() << " still running; the daemon logged:\n"
      << node->log.text();
  Request("bob", "192.0.2.7:1000");
  EXPECT_TRUE(Audited("bob", "password-reset-requested refused: not-eligible: member of a "
                             "privileged group; the host does not allow recovering these accounts"));

  EXPECT_GT(node->server->accounts().reset_limiter.size(), 0u);
  node->now = node->now + 1h;
  node->server->Maintain(node->ctx);
  EXPECT_EQ(node->server->accounts().reset_limiter.size(), 0u);
  Request("alice");
  TokenOfMail(4);
}

TEST_F(RecoveryTest, AFailingMailServerLeavesNoLink) {
  test::LoopbackPort nobody;
  UseMailPort(nobody.number());
  Request("alice");
  EXPECT_TRUE(Eventually([&] {
    for (const std::string& entry : node->Trail("alice")) {
      if (entry.starts_with("password-reset-requested failure: sending mail: connecting to")) {
        return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(Links(), 0);
  EXPECT_THAT(node->log.text(), HasSubstr("sending a password recovery mail"));
}

TEST_F(RecoveryTest, AtMostFourAtOnceAndAStopWaitsForThem) {
  // A server that takes connections and never answers holds each task in its mail step.
  test::LoopbackPort silent;
  silent.Listen();
  UseMailPort(silent.number());
  AddUser("dave", {"--groups", "tormel-admins"});
  Must(store::SettingsStore(*node->database).SetUserEmail(node->ctx, "dave", "dave@x.org", node->now));
  // Three for alice reach her limit; the fourth is dave's.
  for (int i = 0; i < 3; ++i) Request("alice", fmt::format("192.0.2.{}:1", i + 1));
  Request("dave", "192.0.2.4:1");
  EXPECT_TRUE(Eventually([&] { return tasks->Running() == 4; }));
  Request("nobody", "192.0.2.201:1");
  EXPECT_TRUE(Eventually([&] {
    return node->log.text().find("password recovery request dropped: too many in progress") !=
           std::string::npos;
  }));
  EXPECT_EQ(tasks->Running(), 4u);
  // Alice's newest link and dave's wait for their mail.
  EXPECT_TRUE(Eventually([&] { return Links() == 2; }));
  EXPECT_OK(tasks->Stop(30s));
  EXPECT_EQ(tasks->Running(), 0u);
  EXPECT_THAT(node->Trail("nobody"), IsEmpty());
  // The stopped tasks took their unsent links with them and were audited all the same.
  EXPECT_EQ(Links(), 0);
  EXPECT_THAT(node->Trail("dave"),
              Contains(StartsWith("password-reset-requested failure: sending mail: ")));
}

}  // namespace
}  // namespace tormel::api
