/*
 * Runs the security and mail settings routes of an API server against its database, from request
 * validation to the effects on sessions, the audit trail and outgoing mail. The tests send partial
 * JSON bodies as a daemon caller with chosen permissions, read the result back as an
 * administrator, and look at the raw stored record where an answer would hide something. Both
 * request helpers leave their response in one shared field, so a status check belongs directly
 * after the call it judges. Changes to the server's configuration, or to the store behind its
 * back, are followed by a restart where the test needs a fresh start.
 */
#include "internal/api/accounts.h"
#include "internal/mail/test_server.h"
#include "internal/store/settings_store.h"
#include "test/api/accounts_node.h"
#include "test/support/loopback.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Put grants this permission on every call; kUsersWrite joins it unless the test withholds it.
const rbac::Permission kSettingsWrite{rbac::kSettings, rbac::kWrite};
const rbac::Permission kUsersWrite{rbac::kUsers, rbac::kWrite};

class SettingsTest : public ::testing::Test, public AccountsNode {
 protected:
  // Get and the mail test act as ada, so she needs a role that may read the settings and send
  // mail.
  SettingsTest() { Grant("ada", rbac::kRoleAdministrator); }

  // Sends the body with exactly the permissions listed, which a signed-in administrator could not
  // do. The status is left unchecked, since many callers expect a refusal and read it from last.
  // An empty response body gives a null value instead of a parse error.
  json::Value Put(const std::string& path, const std::string& body, bool users_write = true) {
    std::vector<rbac::Permission> may = {kSettingsWrite};
    if (users_write) may.push_back(kUsersWrite);
    last = CallAsDaemon(may, "PUT", path, body);
    return last.body().empty() ? json::Value() : Parse(last);
  }
  // Expects a 200, so a read that is meant to fail has to use CallAs directly, as the malformed
  // record test does.
  json::Value Get(const std::string& path) {
    last = CallAs("ada", "GET", path);
    EXPECT_EQ(last.status(), 200) << last.body();
    return Parse(last);
  }
  // Reads the record's text around the API, so it shows what answers leave out, such as the mail
  // password. A key that was never stored gives an empty string.
  std::string Stored(const std::string& key) {
    return Must(store::SettingsStore(*database).GetSetting(ctx, key)).value_or("");
  }

  // The response of the latest Put, Get or test mail; the next one overwrites it.
  http::Recorder last;
};

// A refusal's single problem as "field: message".
std::string ProblemOf(const json::Value& answer) {
  // Anything but exactly one problem returns the whole answer, so the comparison fails with the
  // full response in its message. A single problem on port reads "port: must be between 1 and
  // 65535".
  if (!answer.contains("problems") || answer["problems"].size() != 1) return json::Dump(answer);
  return answer["problems"][0]["field"].get<std::string>() + ": " +
         answer["problems"][0]["message"].get<std::string>();
}

// The first comparison is exact, so it also shows that no session_max_cap_hours is reported under
// the fixture's own configuration. With a SessionTTL of 90 minutes the field appears, as 90 / 60 =
// 1.5 hours.
TEST_F(SettingsTest, SecurityDefaultsAndTheSessionCap) {
  EXPECT_EQ(Get("/api/v1/settings/security"),
            json::Value({{"session_idle_minutes", 30},
                         {"session_max_hours", 8},
                         {"password_reset_enabled", false},
                         {"console_url", ""}}));
  api_config.SessionTTL = 90min;
  RestartServer();
  EXPECT_EQ(Get("/api/v1/settings/security")["session_max_cap_hours"], 1.5);
}

TEST_F(SettingsTest, SecurityBoundsAndConsoleURLs) {
  // The limits are tried on both sides of each bound: 4 and 1441 fail where 5 and 1440 pass. An
  // accepted URL is stored in a normal form: outer spaces and trailing slashes go, the scheme
  // becomes lower case, a space in the path becomes %20, and the host keeps its case.
  const struct {
    std::string body;
    std::string problem;  // Empty: accepted.
    std::string url = "";  // The stored URL when accepted.
  } cases[] = {
      {R"({"session_idle_minutes":4})", "session_idle_minutes: must be between 5 and 1440 minutes"},
      {R"({"session_idle_minutes":1441})", "session_idle_minutes: must be between 5 and 1440 minutes"},
      {R"({"session_max_hours":0})", "session_max_hours: must be between 1 and 168 hours"},
      {R"({"session_max_hours":169})", "session_max_hours: must be between 1 and 168 hours"},
      {R"({"session_idle_minutes":5,"session_max_hours":1})", ""},
      {R"({"session_idle_minutes":1440,"session_max_hours":168})", ""},
      {R"({"console_url":"https://console.example.com:8676/"})", "", "https://console.example.com:8676"},
      {R"({"console_url":"  HTTPS://Console.example.com/tormel//  "})", "",
       "https://Console.example.com/tormel"},
      {R"({"console_url":"https://h.example/a b/c"})", "", "https://h.example/a%20b/c"},
      {R"({"console_url":"https://[::1]:8676"})", "", "https://[::1]:8676"},
      {R"({"console_url":"http://h.example"})",
       "console_url: must be an https URL, such as https://tormel.example.com:8676"},
      {R"({"console_url":"h.example"})",
       "console_url: must be an https URL, such as https://tormel.example.com:8676"},
      {R"({"console_url":"https://:8676"})", "console_url: must name a host"},
      {R"({"console_url":"https:opaque"})", "console_url: must name a host"},
      {R"({"console_url":"https://user:pw@h.example"})", "console_url: must not contain credentials"},
      {R"({"console_url":"https://h.example/?"})", "console_url: must not have a query or fragment"},
      {R"({"console_url":"https://h.example/?a=b"})", "console_url: must not have a query or fragment"},
      {R"({"console_url":"https://h.example/#x"})", "console_url: must not have a query or fragment"},
      {R"({"console_url":"https://h.example:port"})", "console_url: is not a URL"},
      {R"({"console_url":"https://h.example/%zz"})", "console_url: is not a URL"},
      {R"({"password_reset_enabled":true,"console_url":""})",
       "console_url: is required for password recovery: the link in the email is built from it"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    const json::Value answer = Put("/api/v1/settings/security", each.body);
    if (each.problem.empty()) {
      EXPECT_EQ(last.status(), 200) << last.body();
      // Rows that set only session limits expect an empty URL here, which holds because the URL is
      // cleared after each row. The limits themselves carry over from row to row.
      EXPECT_EQ(answer["console_url"], each.url);
      EXPECT_EQ(Get("/api/v1/settings/security"), answer);
    } else {
      EXPECT_EQ(last.status(), 400);
      EXPECT_EQ(answer["code"], "invalid");
      EXPECT_EQ(ProblemOf(answer), each.problem);
    }
    // Each case starts over from an empty URL.
    Put("/api/v1/settings/security", R"({"console_url":""})");
  }
}

TEST_F(SettingsTest, RecoveryChangesTakeUsersWrite) {
  // Turning recovery on is itself a change that needs users:write, so this setup call keeps the
  // default permissions.
  Put("/api/v1/settings/security",
      R"({"session_max_hours":12,"console_url":"https://c.example","password_reset_enabled":true})");
  ASSERT_EQ(last.status(), 200) << last.body();
  // Kept to show that none of the refused requests below wrote anything.
  const std::string before = Stored(std::string(kSecurityKey));

  // Validation comes first, then the extra permission.
  Put("/api/v1/settings/security", R"({"console_url":""})", false);
  // Recovery is on in the stored record, so clearing the URL is invalid; the answer is 400
  // although the caller also lacks users:write.
  EXPECT_EQ(last.status(), 400);
  // Either change alone needs the extra permission: switching recovery off, or pointing its link
  // at another host.
  for (const std::string body : {R"({"password_reset_enabled":false})",
                                 R"({"console_url":"https://other.example"})"}) {
    const json::Value answer = Put("/api/v1/settings/security", body, false);
    EXPECT_EQ(last.status(), 403) << body;
    EXPECT_EQ(answer["code"], "forbidden");
    EXPECT_THAT(answer["message"].get<std::string>(), HasSubstr("takes users:write as well"));
  }
  EXPECT_EQ(Stored(std::string(kSecurityKey)), before);
  EXPECT_THAT(Trail("recovery"), Contains("update-recovery-settings refused: users:write"));

  // The same URL again, with a trailing slash, and other settings need no more than settings:write.
  const json::Value kept = Put("/api/v1/settings/security",
                               R"({"console_url":"https://c.example/","session_idle_minutes":10})",
                               false);
  EXPECT_EQ(last.status(), 200) << last.body();
  EXPECT_EQ(kept["console_url"], "https://c.example");
  EXPECT_EQ(kept["session_max_hours"], 12);
  EXPECT_EQ(kept["password_reset_enabled"], true);
  // An empty object changes nothing and returns the current settings; omitted fields keep their
  // stored values.
  EXPECT_EQ(Put("/api/v1/settings/security", "{}", false), kept);
  EXPECT_THAT(Trail("security"),
              Contains("update-security-settings success: idle 10m, max 12h, password recovery true"));

  // A field the route does not know refuses the request, even next to a valid one.
  Put("/api/v1/settings/security", R"({"session_max_hours":12,"surprise":1})");
  EXPECT_EQ(last.status(), 400);
}

TEST_F(SettingsTest, SessionsFollowTheStoredLimits) {
  Put("/api/v1/settings/security", R"({"session_idle_minutes":5,"session_max_hours":2})");
  ASSERT_EQ(last.status(), 200);
  EXPECT_EQ(server->Limits().idle, 5min);
  EXPECT_EQ(server->Limits().maximum, 2h);
  // The cache is what the limits come from, and the store is what survives a restart.
  RestartServer();
  // Still 5 minutes rather than the default 30, so the new server read the stored record.
  EXPECT_EQ(server->Limits().idle, 5min);

  const std::string token = SignIn("ada");
  const auto status = [&] {
    return Parse(Call("GET", "/api/v1/session", "",
                      {{"Cookie", std::string(kSessionCookie) + "=" + token}}))["authenticated"];
  };
  // Four minutes without a request is inside the 5-minute idle limit. The next step adds five more
  // with no request in between, which ends the session by idleness, far below the 2-hour maximum.
  now = now + 4min;
  EXPECT_EQ(status(), true);
  now = now + 5min;
  EXPECT_EQ(status(), false);

  // The smaller of SessionTTL and the stored maximum wins: 2h against 8h gives 2h, and 10h against
  // 8h gives 8h.
  for (const auto& [ttl, expected] : {std::pair{2h, 2h}, std::pair{10h, 8h}}) {
    api_config.SessionTTL = ttl;
    RestartServer();
    Put("/api/v1/settings/security", R"({"session_max_hours":8})");
    EXPECT_EQ(server->Limits().maximum, expected);
  }
}

TEST_F(SettingsTest, AMalformedStoredRecordFailsReadsButNotSessions) {
  // Written straight to the store, because the field holds text where a number belongs. The
  // restart makes the server meet this record without limits it had read before.
  Store(std::string(kSecurityKey), R"({"session_idle_minutes":"ten"})");
  RestartServer();
  const http::Recorder got = CallAs("ada", "GET", "/api/v1/settings/security");
  EXPECT_EQ(got.status(), 500);
  EXPECT_THAT(Parse(got)["message"].get<std::string>(),
              StartsWith("the stored console.security setting is malformed: "));
  // Sessions fall back to the default idle limit while the settings route answers 500, and the
  // cause goes to the log.
  EXPECT_EQ(server->Limits().idle, 30min);
  EXPECT_THAT(log.text(), HasSubstr("reading the security settings"));
  // Replacing the value is seen on the next read: a failure is not cached.
  Store(std::string(kSecurityKey), R"({"session_idle_minutes":10})");
  EXPECT_EQ(server->Limits().idle, 10min);
}

TEST_F(SettingsTest, MailValidation) {
  // 254 characters, long enough to be refused as a host.
  const std::string long_host(254, 'h');
  const struct {
    std::string body;
    std::string problem;
  } cases[] = {
      {R"({"host":""})", ""},
      {R"({"host":"","from":""})", ""},
      {R"({"host":" mail.example ","from":" TORMEL <t@mail.example> "})", ""},
      {R"({"host":"mail.example:25","from":"t@mail.example"})", "host: must be a host name or address"},
      {R"({"host":")" + long_host + R"(","from":"t@mail.example"})",
       "host: must be a host name or address"},
      {R"({"host":"user@mail.example","from":"t@mail.example"})", "host: must be a host name or address"},
      {R"({"host":"mail.example"})", "from: is required to send mail"},
      {R"({"port":0})", "port: must be between 1 and 65535"},
      {R"({"port":65536})", "port: must be between 1 and 65535"},
      {R"({"security":"TLS"})", "security: must be starttls, tls or none"},
      {R"({"from":"not an address"})",
       "from: must be an email address, such as TORMEL <tormel@example.com>"},
      {R"({"username":"u","password":"p\rq"})", "username: must not contain line breaks"},
      {R"({"username":"u\n","password":"p"})", "username: must not contain line breaks"},
      {R"({"username":"u"})", "password: is required when a user name is set"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    // Clears what an accepted row left behind. Without it, the row with only a host would find the
    // sender of an earlier row and pass, instead of reporting that from is required.
    Put("/api/v1/settings/mail",
        R"({"host":"","port":587,"security":"starttls","username":"","from":""})");
    const json::Value answer = Put("/api/v1/settings/mail", each.body);
    if (each.problem.empty()) {
      EXPECT_EQ(last.status(), 200) << last.body();
    } else {
      EXPECT_EQ(last.status(), 400) << last.body();
      EXPECT_EQ(ProblemOf(answer), each.problem);
    }
  }
  // Index 2 is the row with spaces around host and sender; rows added before it would shift it.
  Put("/api/v1/settings/mail", cases[2].body);
  const json::Value trimmed = Get("/api/v1/settings/mail");
  EXPECT_EQ(trimmed["host"], "mail.example");
  EXPECT_EQ(trimmed["from"], "TORMEL <t@mail.example>");
}

TEST_F(SettingsTest, TheMailPasswordIsWriteOnlyAndFollowsTheServer) {
  const std::string password = "smtp-secret-4711";
  EXPECT_EQ(Get("/api/v1/settings/mail"),
            json::Value({{"host", ""}, {"port", 587}, {"security", "starttls"}, {"username", ""},
                         {"has_password", false}, {"from", ""}}));
  // The request claims has_password is false while sending a password. The answer says true, so
  // the claim is ignored.
  const json::Value saved =
      Put("/api/v1/settings/mail", R"({"host":"mail.example","port":25,"from":"t@mail.example",)"
                                   R"("username":"mailer","password":")" + password + R"(",)"
                                   R"("has_password":false})");
  ASSERT_EQ(last.status(), 200) << last.body();
  EXPECT_EQ(saved["has_password"], true);
  EXPECT_FALSE(saved.contains("password"));
  EXPECT_EQ(Get("/api/v1/settings/mail"), saved);
  EXPECT_THAT(Stored(std::string(kMailKey)), HasSubstr(password));
  // The stored flag stays false beside a real password; the true in answers is therefore worked
  // out from the password and not read from this field.
  EXPECT_THAT(Stored(std::string(kMailKey)), HasSubstr(R"("has_password":false)"));

  // Only the sender: the password stays and settings:write is enough.
  Put("/api/v1/settings/mail", R"({"from":"other@mail.example"})", false);
  EXPECT_EQ(last.status(), 200) << last.body();
  EXPECT_THAT(Stored(std::string(kMailKey)), HasSubstr(password));

  // Another server without users:write is refused before anything else.
  const std::string before = Stored(std::string(kMailKey));
  // A different port on the same host already counts as another server.
  Put("/api/v1/settings/mail", R"({"port":587})", false);
  EXPECT_EQ(last.status(), 403);
  EXPECT_THAT(Trail("recovery"), Contains("update-recovery-settings refused: users:write"));
  // With it, the stored password does not move to the new server.
  const json::Value moved = Put("/api/v1/settings/mail", R"({"port":587})");
  // The user name is still set but the stored password is not carried over, so the move has to
  // send the password again. The refusal leaves the record as it was.
  EXPECT_EQ(last.status(), 400);
  EXPECT_EQ(ProblemOf(moved), "password: is required when a user name is set");
  EXPECT_EQ(Stored(std::string(kMailKey)), before);

  // Clearing the user name also removes the password from the store, and no new one is asked for.
  const json::Value anonymous = Put("/api/v1/settings/mail", R"({"username":""})");
  EXPECT_EQ(last.status(), 200) << last.body();
  EXPECT_EQ(anonymous["has_password"], false);
  EXPECT_THAT(Stored(std::string(kMailKey)), Not(HasSubstr(password)));
  EXPECT_THAT(Trail("mail"), Contains("update-mail-settings success: mail.example:25 starttls"));
  EXPECT_THAT(log.text(), Not(HasSubstr(password)));
}

TEST_F(SettingsTest, TestMail) {
  mail::MailServer smtp({.security = "none"});
  const auto send = [&](const std::string& to) {
    last = CallAs("ada", "POST", "/api/v1/settings/mail/test", json::Dump({{"to", to}}));
    return Parse(last);
  };
  // A display name is refused here, although the sender setting accepts one. These answers come
  // before any mail server is set, so the address is checked first.
  for (const std::string to : {"", "Ops <ops@example.org>", "not an address"}) {
    EXPECT_EQ(ProblemOf(send(to)), "to: must be an email address") << to;
    EXPECT_EQ(last.status(), 400);
  }
  EXPECT_EQ(send("ops@example.org")["code"], "mail_not_configured");

  // The doubled braces are fmt escapes for literal ones; the port is the one the test server
  // listens on.
  Put("/api/v1/settings/mail", fmt::format(R"({{"host":"127.0.0.1","port":{},"security":"none",)"
                                           R"("from":"TORMEL <tormel@mail.test>"}})",
                                           smtp.port()));
  ASSERT_EQ(last.status(), 200) << last.body();
  EXPECT_EQ(send("  ops@example.org "), json::Value({{"status", "sent"}})) << last.body();
  const json::Value got = smtp.WaitForMessage(1);
  // The recipient arrives without the spaces it was sent with.
  EXPECT_EQ(got["rcpt_tos"], json::Value::array({"ops@example.org"}));
  EXPECT_EQ(got["headers"]["Subject"], "TORMEL test message");
  EXPECT_THAT(got["body"].get<std::string>(), HasSubstr("It was requested by ada@127.0.0.1."));
  EXPECT_THAT(Trail("mail"), Contains("send-test-mail success: to ops@example.org"));

  test::LoopbackPort nobody;
  // Only the port changes, to one where connecting is expected to fail. No user name is stored, so
  // the move needs no password.
  Put("/api/v1/settings/mail", fmt::format(R"({{"port":{}}})", nobody.number()));
  const json::Value failed = send("ops@example.org");
  // A failed delivery answers 502 with the connection error in the message, and the audit trail
  // records it as a failure.
  EXPECT_EQ(last.status(), 502);
  EXPECT_EQ(failed["code"], "mail_failed");
  EXPECT_THAT(failed["message"].get<std::string>(),
              StartsWith(fmt::format("connecting to 127.0.0.1:{}: ", nobody.number())));
  EXPECT_THAT(Trail("mail"), Contains(StartsWith("send-test-mail failure: connecting to")));
}

}  // namespace
}  // namespace tormel::api
