/*
 * Drives sign-in through the server's handler with a fake authenticator, a database in a temporary
 * directory and a clock that the tests move by hand. The LoginTest cases build requests, let the
 * current server answer them and check statuses, headers, bodies and audit entries. The last tests
 * use LoginLimiter and LoginTurns directly, passing times in or starting threads. Sign-ins share
 * one address unless a test gives another, so failures of different users add up there.
 */
#include "internal/api/login.h"

#include <future>

#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "internal/store/audit_log.h"
#include "internal/store/credential_store.h"
#include "internal/store/open.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using test::Must;

// Accepts "right" as everyone's password; fails as a whole while `broken`.
class FakeAuthenticator : public auth::Authenticator {
 public:
  Result<auth::Verdict> Authenticate(const Context&, std::string_view, std::string_view password,
                                     std::string_view) const override {
    if (broken) return Errorf("{}: dial unix: connection refused", auth::ErrAuthUnavailable);
    if (password == "right") return auth::Verdict{true, ""};
    // The empty reason makes Login fill in its own text, "invalid credentials".
    return auth::Verdict{false, ""};
  }
  std::atomic<bool> broken = false;
};

class LoginTest : public ::testing::Test {
 protected:
  // The clock reads the fixture's `now` on each call, so moving `now` moves time for a server
  // already built.
  std::unique_ptr<Server> MakeServer(bool with_authenticator = true) {
    Config config;
    config.Log = log.logger();
    if (with_authenticator) config.Authenticator = authenticator;
    config.Now = [this] { return now; };
    return Must(Server::New(database.get(), nullptr, config));
  }

  http::Recorder SignIn(std::string body, std::string address = "192.0.2.9",
                        std::string cookie = "") {
    http::Request request("POST", "/api/v1/login");
    request.headers().Set("Host", "127.0.0.1:8676");
    request.headers().Set("Content-Type", "application/json");
    if (!cookie.empty()) request.headers().Set("Cookie", "tormel_session=" + cookie);
    request.SetPeer(address + ":50000");
    request.SetBody(std::move(body));
    http::Recorder response;
    server->Handler()(response, request);
    return response;
  }
  http::Recorder As(std::string_view user, std::string_view password,
                    std::string address = "192.0.2.9") {
    return SignIn(fmt::format(R"({{"username":"{}","password":"{}"}})", user, password), address);
  }
  std::vector<std::string> Actions() {
    std::vector<std::string> actions;
    for (const auto& event : Must(store::AuditLog(*database).ListAudit(ctx, "", 1000))) {
      actions.push_back(event.Action + " " + event.Outcome);
    }
    // ListAudit gives the newest entry first; once reversed, back() is the latest one.
    std::reverse(actions.begin(), actions.end());
    return actions;
  }

  test::CapturedLog log;
  Context ctx;
  Time now = Time::FromUnix(1'800'000'000);
  test::TempDir dir;
  std::unique_ptr<store::Database> database = Must(store::Open(ctx, dir.Path("state.db")));
  std::shared_ptr<FakeAuthenticator> authenticator = std::make_shared<FakeAuthenticator>();
  // Has to come after the members above: MakeServer reads log, now, database and authenticator,
  // and members are initialised in the order they are declared.
  std::unique_ptr<Server> server = MakeServer();
};

TEST_F(LoginTest, TheFifthFailureLocksForFiveMinutes) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(As("olga", "wrong").status(), 401);
  EXPECT_EQ(Actions().size(), 4u);
  http::Recorder fifth = As("olga", "wrong");
  EXPECT_EQ(fifth.status(), 401);
  EXPECT_THAT(fifth.body(), HasSubstr(R"({"code":"invalid_credentials","message":"invalid credentials"})"));
  // The fifth failure writes two entries, the refusal itself and then the lockout.
  EXPECT_EQ(Actions().back(), "login-lockout refused");
  const auto lockout = Must(store::AuditLog(*database).ListAudit(ctx, "olga", 1));
  EXPECT_EQ(lockout[0].Detail, "sign-in locked for 5m0s after repeated failures");
  EXPECT_EQ(lockout[0].Actor, "olga@192.0.2.9");

  now = now + 1s;
  // Even the right password is refused, since the lock is checked before the authenticator is
  // asked.
  http::Recorder locked = As("olga", "right");
  EXPECT_EQ(locked.status(), 429);
  EXPECT_EQ(locked.sent_header().Get("Retry-After"), "300");
  // The lock runs for 300 s from the fifth failure. This stands 1 ms before its end, where 0 whole
  // seconds are left and the header says 1; the next step lands on the end itself, which is
  // already open.
  now = now + 299s - 1ms;
  EXPECT_EQ(As("olga", "right").sent_header().Get("Retry-After"), "1");
  now = now + 1ms;
  http::Recorder open = As("olga", "right");
  EXPECT_EQ(open.status(), 200);
  EXPECT_THAT(open.body(), HasSubstr("\"user\":\"olga\""));
  // The pattern ends without Secure, as the request did not come over TLS.
  EXPECT_THAT(open.sent_header().Get("Set-Cookie"),
              ::testing::MatchesRegex("tormel_session=[A-Za-z0-9_-]{43}; Path=/; HttpOnly; SameSite=Strict"));
  EXPECT_EQ(Actions().back(), "login success");
}

TEST_F(LoginTest, OldFailuresStopCountingAndSuccessForgetsTheUserOnly) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(As("olga", "wrong").status(), 401);
  // Failures exactly ten minutes old are outside the window, for the user and the address alike.
  now = now + 10min;
  EXPECT_EQ(As("olga", "wrong").status(), 401);
  // The first four aged out, so the fifth locked nothing.
  EXPECT_EQ(As("olga", "right").status(), 200);
  // The user's own count starts again from 0 here, while the address goes from 1 to 4.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(As("olga", "wrong").status(), 401);
  EXPECT_EQ(As("olga", "right").status(), 200);
  // Success forgot the user's failures but not the address's 1 + 3: one more locks it.
  EXPECT_EQ(As("bob", "wrong").status(), 401);
  EXPECT_EQ(As("olga", "right").status(), 429);
}

TEST_F(LoginTest, FiveNamesFromOneAddressLockTheAddress) {
  // Each name has one failure but the address has five. A sign-in from another address has a key
  // of its own and goes through.
  for (std::string_view name : {"a1", "a2", "a3", "a4", "a5"}) EXPECT_EQ(As(name, "wrong").status(), 401);
  EXPECT_EQ(As("someone", "right").status(), 429);
  EXPECT_EQ(As("someone", "right", "192.0.2.10").status(), 200);
}

TEST_F(LoginTest, AnUnavailableServiceAnswers503AndCountsNothing) {
  authenticator->broken = true;
  // Six attempts are one more than it takes to lock: had they counted, the sixth would be a 429.
  for (int i = 0; i < 6; ++i) {
    http::Recorder failed = As("olga", "wrong");
    EXPECT_EQ(failed.status(), 503);
    EXPECT_THAT(failed.body(), HasSubstr("\"code\":\"auth_unavailable\""));
  }
  EXPECT_EQ(Actions(), std::vector<std::string>(6, "login failure"));
  authenticator->broken = false;
  EXPECT_EQ(As("olga", "right").status(), 200);

  std::unique_ptr<Server> without = MakeServer(false);
  // SignIn uses whatever `server` holds, so the swap sends the next request to the one without an
  // authenticator.
  server.swap(without);
  http::Recorder none = As("olga", "right");
  EXPECT_EQ(none.status(), 503);
  EXPECT_THAT(none.body(), HasSubstr("this daemon has no authentication service configured"));
}

TEST_F(LoginTest, BodiesAndTheEarlierSession) {
  // The 8200 characters go over the 8192-byte body limit. The quotes around "remember" are
  // expected in escaped form because the message sits inside a JSON string.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {R"({"username":"olga","password":")" + std::string(8200, 'x') + "\"}", "request body too large"},
      {R"({"username":"olga","password":"right","remember":true})", "unknown field \\\"remember\\\""},
      {R"({"username":"","password":"right"})", "username and password are required"},
      {R"({"username":"olga"})", "username and password are required"},
      {"not json", "json: "},
  };
  for (const Case& c : cases) {
    // None of these five counts as a failure; otherwise the address would be locked and the
    // sign-in below would get 429.
    http::Recorder response = SignIn(c.body);
    EXPECT_EQ(response.status(), 400) << c.body.substr(0, 60);
    EXPECT_THAT(response.body(), HasSubstr("\"code\":\"malformed\""));
    EXPECT_THAT(response.body(), HasSubstr(c.message));
    EXPECT_THAT(response.body(), Not(HasSubstr("accepted here")));
  }
  const store::CredentialStore credentials(*database);
  // The session in the cookie belongs to bob, and olga's sign-in still ends it: the token decides,
  // not the user.
  const std::string earlier = Must(credentials.NewSession(ctx, "bob", "x", now, now + 1h));
  http::Recorder response =
      SignIn(R"({"username":"olga","password":"right"})", "192.0.2.9", earlier);
  EXPECT_EQ(response.status(), 200);
  EXPECT_THAT(credentials.LookupSession(ctx, earlier), test::FailsAs(store::ErrNotFound));
}

TEST(LoginLimiterTest, PruneKeepsWhatStillCounts) {
  LoginLimiter limiter;
  const Time start = Time::FromUnix(1'800'000'000);
  EXPECT_FALSE(limiter.Fail(start, {"user:a"}));
  for (int i = 0; i < 4; ++i) limiter.Fail(start, {"user:b"});
  EXPECT_TRUE(limiter.Fail(start, {"user:b"}));
  // The failures of "user:b" were cleared when its lock began, so only the lock, which runs until
  // minute 5, keeps the entry.
  limiter.Prune(start + 4min);
  EXPECT_EQ(limiter.size(), 2u);
  EXPECT_TRUE(limiter.Locked(start + 4min, {"user:a", "user:b"}).has_value());
  limiter.Prune(start + 9min);
  EXPECT_EQ(limiter.size(), 1u);  // b's lock has ended; a's failure still counts.
  limiter.Prune(start + 10min);
  EXPECT_EQ(limiter.size(), 0u);
}

TEST(LoginTurnsTest, OneSignInPerUserAtATime) {
  LoginTurns turns;
  std::atomic<int> inside = 0;
  std::atomic<int> most = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      LoginTurns::Turn turn(turns, "user:olga");
      most = std::max(most.load(), ++inside);
      // Staying inside for 10 ms gives the other threads time to overlap if turns did not hold
      // them back.
      std::this_thread::sleep_for(10ms);
      --inside;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(most, 1);
}

TEST(LoginTurnsTest, AnotherUserIsNotHeldUp) {
  LoginTurns turns;
  const LoginTurns::Turn held(turns, "user:olga");
  // Olga's turn lasts until the check is done, so a turn shared across users would wait it out.
  auto other = std::async(std::launch::async, [&] { const LoginTurns::Turn turn(turns, "user:bob"); });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tormel::api
