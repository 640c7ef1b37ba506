/*
 * Runs requests through the API server's handler in the test process, over a real state database
 * in a temporary directory, and checks both the answer and what the request leaves in the stores.
 * The fixture owns the clock the server reads, so a test ages sessions, password resets and
 * counted failures by assigning to one field. Sessions and tokens are made straight in the
 * credential store, which keeps the login route out of these tests. Role assignments and the
 * sign-in requirement are set per case, because both change who is let through. The last test
 * needs no server and checks the functions that read a request on their own.
 */
#include "internal/api/identity.h"
#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "internal/store/audit_log.h"
#include "internal/store/credential_store.h"
#include "internal/store/open.h"
#include "internal/store/role_store.h"
#include "pkg/base/json.h"
#include "pkg/extension/callers.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using test::Must;

// Stands in for the host's accounts. Only alice is in "tormel-admins", the group used when the
// configuration names no other, so she alone can show what membership gives; root is let through
// by name, not by group.
const std::vector<accounts::Account> kAccounts = {
    {"root", "0", {"root"}},
    {"alice", "1000", {"alice", "tormel-admins"}},
    {"olga", "1001", {"olga"}},
    {"bob", "1002", {"bob"}},
};

// A server on a real state database, with host accounts and a clock of the test's own.
class AuthFixture : public ::testing::Test {
 protected:
  // The server gets a bare pointer to the fixture's database and a clock that captures the
  // fixture, so it must be gone before the fixture is. The tests hold it in a local variable,
  // which sees to that.
  std::unique_ptr<Server> MakeServer(bool require_auth) {
    Config config;
    config.Addr = "127.0.0.1:8676";
    config.RequireAuth = require_auth;
    config.Log = log.logger();
    config.Accounts = [] { return Result<std::vector<accounts::Account>>(kAccounts); };
    // Read at each call, so assigning to `now` moves the clock of a server that is already
    // running.
    config.Now = [this] { return now; };
    return Must(Server::New(database.get(), nullptr, config));
  }

  // The end is fixed at 8 h from the `now` of this call. A test that moves the clock between two
  // sign-ins therefore gets sessions with different ends.
  std::string SignIn(std::string_view user) {
    return Must(credentials.NewSession(ctx, user, "192.0.2.9", now, now + 8h));
  }

  // Host repeats the configured address, and the peer has the same IP address that SignIn records
  // for the session. The logout test later finds that IP address, without the port, in the audit
  // entry's actor.
  http::Recorder Call(Server& server, http::Request& request) {
    request.headers().Set("Host", "127.0.0.1:8676");
    request.SetPeer("192.0.2.9:40000");
    http::Recorder response;
    server.Handler()(response, request);
    return response;
  }

  // The database lives through a whole test, so one count says little. Callers take it before and
  // after a request and compare.
  int64_t Refusals() {
    return Must(database->Get<int64_t>(
        ctx, "SELECT count(*) FROM audit_events WHERE action = 'refused'", {}));
  }

  test::CapturedLog log;
  Context ctx;
  Time now = Time::FromUnix(1'800'000'000);
  test::TempDir dir;
  // Members are built in the order they are declared: this needs `ctx` and `dir` above it, and
  // both stores below need the open database. Destruction runs the other way, so the database is
  // gone before its directory is.
  std::unique_ptr<store::Database> database = Must(store::Open(ctx, dir.Path("state.db")));
  store::CredentialStore credentials{*database};
  store::RoleStore roles{*database};
};

// The order matters: the routing test uses the value as an index into a table of user names, where
// kRoot is 2 and kBob is 5. A new value put before kBob shifts that table.
enum class Who { kNone, kToken, kRoot, kAlice, kOlga, kBob, kDaemon, kBadTokenAndOlga };

// One request and its expected outcome. The message is compared only when a status is given, so
// allowed cases leave it out.
struct AccessCase {
  Who who;
  bool require_auth;
  bool assignments;  // Whether olga holds her operator role over "es-one".
  std::string method;
  std::string path;
  int status;  // 0: allowed, whatever the route then answers.
  std::string message = "";
};

// Every case sets its own assignments and builds its own server, but the database with its audit
// entries carries over from case to case. Checks on the audit must therefore work by difference or
// by newest entry.
TEST_F(AuthFixture, RoutesByIdentityAssignmentAndSignIn) {
  const std::string shutdown = "/api/v1/nodes/qnod-0000000000000001/shutdown";
  const std::string users = "/api/v1/users";
  // This path and the next differ only in the id. As olga's role covers "es-one" alone, she passes
  // on the first and gets 403 on the second for the same permission.
  const std::string activate_one = "/api/v1/execution-spaces/es-one/activate";
  const std::string activate_two = "/api/v1/execution-spaces/es-two/activate";
  const std::string sign_in = "sign in, or present a bearer token, to use this API";
  // The rows for alice and bob without assignments show the rule for a fresh installation: while
  // nobody holds a role, membership of the admin group opens everything. Alice then reads the
  // users and bob does not; once olga holds a role, alice is refused as well.
  const AccessCase cases[] = {
      // Without sign-in everything is open, but host-affecting routes need an identified caller.
      {Who::kNone, false, true, "GET", "/api/v1/nodes", 0},
      {Who::kNone, false, true, "POST", activate_two, 0},
      {Who::kNone, false, true, "GET", users, 401, "sign in to use this"},
      {Who::kNone, false, true, "PUT", "/api/v1/settings/security", 401, "sign in to use this"},
      {Who::kNone, false, true, "POST", "/api/v1/nodes/qnod-0000000000000001/console", 401,
       "sign in to use this"},
      {Who::kNone, false, true, "POST", shutdown, 401, "sign in to use this"},
      {Who::kNone, false, true, "POST", "/api/v1/nodes/qnod-0000000000000001/restart", 401,
       "sign in to use this"},
      {Who::kToken, false, true, "POST", shutdown, 0},
      {Who::kBob, false, true, "GET", users, 0},
      {Who::kBob, false, true, "POST", shutdown, 0},
      {Who::kDaemon, false, true, "GET", "/api/v1/nodes", 0},
      {Who::kDaemon, false, true, "GET", users, 403, "peer-daemon was not granted users:read"},
      // With sign-in required.
      {Who::kNone, true, true, "GET", "/api/v1/health", 0},
      {Who::kNone, true, true, "GET", "/api/v1/capabilities", 401, sign_in},
      {Who::kNone, true, true, "GET", "/api/v1/nodes", 401, sign_in},
      {Who::kNone, true, true, "GET", "/", 0},
      {Who::kToken, true, true, "GET", users, 0},
      {Who::kBadTokenAndOlga, true, true, "POST", activate_one, 401, "invalid token"},
      {Who::kRoot, true, true, "POST", shutdown, 0},
      {Who::kOlga, true, true, "POST", activate_one, 0},
      {Who::kOlga, true, true, "POST", activate_two, 403, "you do not have permission: lifecycle:write"},
      {Who::kOlga, true, true, "GET", "/api/v1/events", 403,
       "you do not have permission: execution-spaces:read"},
      {Who::kOlga, true, true, "GET", users, 403, "you do not have permission: users:read"},
      {Who::kOlga, true, true, "GET", "/api/v1/capabilities", 0},
      {Who::kAlice, true, true, "GET", users, 403, "you do not have permission: users:read"},
      {Who::kAlice, true, false, "GET", users, 0},
      {Who::kBob, true, false, "GET", users, 403, "you do not have permission: users:read"},
      {Who::kDaemon, true, true, "POST", activate_one, 403,
       "peer-daemon was not granted lifecycle:write"},
      {Who::kDaemon, true, true, "GET", "/api/v1/nodes", 0},
  };
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(fmt::format("who {} required {} assignments {} {} {}", int(c.who), c.require_auth,
                             c.assignments, c.method, c.path));
    // Replaces the whole list, so no case inherits a role from the one before. An empty list is a
    // state of its own, the one in which the admin group counts.
    Must(roles.ReplaceAssignments(
        ctx,
        c.assignments ? std::vector<rbac::Assignment>{{"olga", rbac::kRoleOperator, {false, {"es-one"}}}}
                      : std::vector<rbac::Assignment>{},
        "test"));
    std::unique_ptr<Server> server = MakeServer(c.require_auth);
    http::Request request(c.method, c.path);
    switch (c.who) {
      case Who::kNone:
        break;
      case Who::kToken:
        request.headers().Set("Authorization", "Bearer " + Must(credentials.NewAPIToken(ctx)));
        break;
      case Who::kRoot:
      case Who::kAlice:
      case Who::kOlga:
      case Who::kBob: {
        // Indexed by Who. The two empty names fill the places of kNone and kToken, so value 4,
        // kOlga, finds "olga".
        const char* names[] = {"", "", "root", "alice", "olga", "bob"};
        // The unrelated first cookie makes the server find the session among several.
        request.headers().Set("Cookie", fmt::format("a=b; tormel_session={}", SignIn(names[int(c.who)])));
        break;
      }
      case Who::kDaemon:
        // A daemon is known by a value in the request's context, not by a header. Its grants name
        // nodes and execution spaces only, so reading users and activating an Execution Space are
        // refused with the daemon's own name in the message.
        request.SetContext(Context().WithValue(extension::DaemonCaller{
            "peer-daemon", {{rbac::kNodes, rbac::kWrite}, {rbac::kExecutionSpaces, rbac::kRead}}}));
        break;
      case Who::kBadTokenAndOlga:
        // The session is good and would be enough for this route. The expected 401 shows that a
        // wrong bearer token ends the matter and the cookie does not make up for it.
        request.headers().Set("Authorization", "Bearer wrong");
        request.headers().Set("Cookie", "tormel_session=" + SignIn("olga"));
        break;
    }
    const int64_t refused_before = Refusals();
    http::Recorder response = Call(*server, request);
    // Only the access decision is tested here. A route may still answer 404 or 501 for want of
    // data or a handler, so everything but 401 and 403 passes.
    if (c.status == 0) {
      EXPECT_NE(response.status(), 401) << response.body();
      EXPECT_NE(response.status(), 403) << response.body();
      EXPECT_EQ(Refusals(), refused_before);
      continue;
    }
    EXPECT_EQ(response.status(), c.status) << response.body();
    // The quotes on both sides make this a match of the whole message, not of a part of it.
    EXPECT_THAT(response.body(), HasSubstr("\"message\":\"" + c.message + "\""));
    // Refusals of identified callers are audited; a missing sign-in is not.
    EXPECT_EQ(Refusals(), refused_before + (c.status == 403 ? 1 : 0));
    if (c.status == 403) {
      // Several cases are refused on the same path with different messages, the users' path for
      // instance. With a limit of 1 the entry returned has to be the newest for the detail to
      // match.
      const auto events = Must(store::AuditLog(*database).ListAudit(ctx, c.path, 1));
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].SubjectKind, "session");
      EXPECT_EQ(events[0].Outcome, "refused");
      EXPECT_EQ(events[0].Detail, c.message);
    }
  }
}

// Follows one session from sign-in to its end at 8 h. Two limits run side by side: the absolute
// end, which stays put, and an idle end 30 min after the last recorded use.
TEST_F(AuthFixture, SessionsByTheClock) {
  std::unique_ptr<Server> server = MakeServer(true);
  const std::string token = SignIn("olga");
  const auto session = [&](std::string cookie) {
    http::Request request("GET", "/api/v1/session");
    request.headers().Set("Cookie", "tormel_session=" + cookie);
    return Call(*server, request);
  };
  // Cookies of the wrong length are removed unread.
  for (const std::string& cookie : {token.substr(0, 42), token + "x"}) {
    http::Recorder response = session(cookie);
    EXPECT_THAT(response.body(), HasSubstr("\"authenticated\":false"));
    EXPECT_THAT(response.sent_header().Get("Set-Cookie"),
                HasSubstr("tormel_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict"));
  }
  const Time signed_in = now;
  // A use is recorded only when the last recorded one is at least 60 s old, which spares a write
  // on each request. At 59 s LastUsedAt stays at the sign-in, at 60 s it moves to `now`.
  now = signed_in + 59s;
  EXPECT_EQ(Must(credentials.LookupSession(ctx, token)).LastUsedAt, signed_in);
  http::Recorder early = session(token);
  EXPECT_THAT(early.body(), HasSubstr("\"authenticated\":true"));
  EXPECT_EQ(Must(credentials.LookupSession(ctx, token)).LastUsedAt, signed_in);
  now = signed_in + 60s;
  http::Recorder touched = session(token);
  EXPECT_EQ(Must(credentials.LookupSession(ctx, token)).LastUsedAt, now);
  // The absolute end still counts from the sign-in, while the idle end counts from the use just
  // recorded: 1 min + 30 min, so 31 min after the sign-in.
  EXPECT_THAT(touched.body(),
              HasSubstr(fmt::format("\"expires_at\":\"{}\",\"idle_expires_at\":\"{}\"",
                                    (signed_in + 8h).FormatSeconds(),
                                    (now + 30min).FormatSeconds())));
  // Near the absolute end the idle end is capped at it.
  for (Duration step = 25min; now + step < signed_in + 8h; now = now + step) {
    // Steps of 25 min stay under the 30 min idle limit, so each request keeps the session alive
    // for the next. The requests fall at 1, 26, 51 and so on up to 451 min after the sign-in.
    ASSERT_THAT(session(token).body(), HasSubstr("\"authenticated\":true"));
  }
  // This is 470 min after the sign-in and 19 min after the last request, so the session still
  // lives. 30 min more would give 500 min, past the absolute end at 480, which is what the reply
  // must show.
  now = signed_in + 8h - 10min;
  http::Recorder capped = session(token);
  EXPECT_THAT(capped.body(), HasSubstr(fmt::format("\"idle_expires_at\":\"{}\"",
                                                   (signed_in + 8h).FormatSeconds())));
  // The end itself no longer belongs to the session: at exactly 8 h it is refused.
  now = signed_in + 8h;
  http::Recorder ended = session(token);
  EXPECT_THAT(ended.body(), HasSubstr("\"authenticated\":false"));
  EXPECT_THAT(credentials.LookupSession(ctx, token), test::FailsAs(store::ErrNotFound));
}

// The three sessions are timed so that two reach different limits at the same moment. At 8 h
// olga's meets its absolute end although used at 7 h 40 min, and bob's has been idle for 30 min
// since 7 h 30 min. Alice's, from 7 h 50 min, is good until 8 h 20 min.
TEST_F(AuthFixture, MaintainPurgesWhatHasEndedAndKeepsTheRest) {
  std::unique_ptr<Server> server = MakeServer(true);
  const Time start = now;
  const std::string old = SignIn("olga");  // Reaches its 8 h end while in use.
  now = start + (7h + 30min);
  const std::string idle = SignIn("bob");  // Left alone from here on for 30 min.
  now = start + (7h + 40min);
  Must(credentials.TouchSession(ctx, old, now));
  now = start + (7h + 50min);
  const std::string fresh = SignIn("alice");
  // Made with times in the past: it ended at 1 h, before the first Maintain, while the other reset
  // runs until 8 h 50 min.
  const std::string reset_gone =
      Must(credentials.NewPasswordReset(ctx, "bob", "192.0.2.9", start, start + 1h));
  const std::string reset_kept =
      Must(credentials.NewPasswordReset(ctx, "olga", "192.0.2.9", now, now + 1h));
  // Stops one failure short of the lock, so each call must return false. Two keys are counted each
  // time, hence the limiter's size of 2 below.
  for (int i = 0; i + 1 < kFailuresToLock; ++i) {
    EXPECT_FALSE(server->limiter().Fail(now, {"user:olga", "addr:192.0.2.9"}));
  }

  // Half a minute short of either end, nothing goes.
  now = start + 8h - 30s;
  server->Maintain(ctx);
  for (const std::string& token : {old, idle, fresh}) {
    EXPECT_TRUE(credentials.LookupSession(ctx, token).ok()) << token;
  }
  EXPECT_TRUE(credentials.LookupPasswordReset(ctx, reset_kept).ok());
  // Already past its end, so the first run takes it while the sessions stay.
  EXPECT_THAT(credentials.LookupPasswordReset(ctx, reset_gone), test::FailsAs(store::ErrNotFound));
  EXPECT_EQ(server->limiter().size(), 2u);

  now = start + 8h;
  server->Maintain(ctx);
  EXPECT_THAT(credentials.LookupSession(ctx, old), test::FailsAs(store::ErrNotFound));
  EXPECT_THAT(credentials.LookupSession(ctx, idle), test::FailsAs(store::ErrNotFound));
  EXPECT_TRUE(credentials.LookupSession(ctx, fresh).ok());
  // The kept reset ended 10 min ago, and the limiter's failures are 70 min old, so this run must
  // clear both.
  now = start + 9h;
  server->Maintain(ctx);
  EXPECT_THAT(credentials.LookupPasswordReset(ctx, reset_kept), test::FailsAs(store::ErrNotFound));
  EXPECT_EQ(server->limiter().size(), 0u);
}

// Sign-in is not required on this server, yet a logout must still end the session in the store,
// not just drop the cookie, and leave an audit entry under the user's name.
TEST_F(AuthFixture, LogoutEndsTheSessionAndRemovesTheCookie) {
  std::unique_ptr<Server> server = MakeServer(false);
  const std::string token = SignIn("olga");
  http::Request request("POST", "/api/v1/logout");
  request.headers().Set("Cookie", "tormel_session=" + token);
  http::Recorder response = Call(*server, request);
  EXPECT_EQ(response.status(), 204);
  EXPECT_EQ(response.body(), "");
  EXPECT_THAT(response.sent_header().Get("Set-Cookie"), HasSubstr("Max-Age=0"));
  EXPECT_THAT(credentials.LookupSession(ctx, token), test::FailsAs(store::ErrNotFound));
  const auto events = Must(store::AuditLog(*database).ListAudit(ctx, "olga", 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "logout");
  EXPECT_EQ(events[0].Actor, "olga@192.0.2.9");

  // Logging out without a session is no error: the answer is the same 204, and the cookie is
  // removed again.
  http::Request anonymous("POST", "/api/v1/logout");
  http::Recorder again = Call(*server, anonymous);
  EXPECT_EQ(again.status(), 204);
  EXPECT_THAT(again.sent_header().Get("Set-Cookie"), HasSubstr("Max-Age=0"));
}

TEST_F(AuthFixture, TokenSessionAndActor) {
  std::unique_ptr<Server> server = MakeServer(false);
  http::Request request("GET", "/api/v1/session");
  request.headers().Set("Authorization", "Bearer " + Must(credentials.NewAPIToken(ctx)));
  http::Recorder response = Call(*server, request);
  // The whole body is compared, final newline included, so a user name or an expiry added to a
  // token's reply fails here.
  EXPECT_EQ(response.body(),
            "{\"auth_required\":false,\"authenticated\":true,\"method\":\"token\"}\n");
  // Without sign-in a wrong token is ignored.
  http::Request wrong("GET", "/api/v1/session");
  wrong.headers().Set("Authorization", "Bearer wrong");
  EXPECT_THAT(Call(*server, wrong).body(), HasSubstr("\"authenticated\":false"));
}

// The paths are chosen at the edges of the rule. HEAD counts like GET, dots and a trailing slash
// are resolved before the comparison, and "/api" is matched as a whole segment, so "/apiary" is an
// ordinary public page.
TEST(IdentityTest, PublicRoutesAndOnBehalfOf) {
  struct Case {
    std::string method;
    std::string path;
    bool is_public;
  } cases[] = {
      {"GET", "/", true},
      {"GET", "/index.html", true},
      {"GET", "/api", false},
      {"GET", "/api/v1/capabilities", false},
      {"HEAD", "/api/v1/health", true},
      {"POST", "/api/v1/health", false},
      {"GET", "/api/v1/session", true},
      {"POST", "/api/v1/login", true},
      {"POST", "/api/v1/./login/", true},
      {"POST", "/api/v1/x/../login", true},
      {"POST", "/api/v1/logout", false},
      {"POST", "/api/v1/password-reset/confirm", true},
      {"GET", "/apiary", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PublicRoute(http::Request(c.method, c.path)), c.is_public) << c.method << c.path;
  }
  const auto behalf = [](std::string value) {
    http::Request request("GET", "/");
    request.headers().Set("X-TORMEL-On-Behalf-Of", std::move(value));
    return OnBehalfOf(request);
  };
  // Blanks are cut at the ends and kept inside. One character outside the permitted set empties
  // the whole value, as "bad;name" shows.
  EXPECT_EQ(behalf("  ci runner_1.x-y  "), "ci runner_1.x-y");
  EXPECT_EQ(behalf(std::string(60, 'a')), std::string(48, 'a'));
  EXPECT_EQ(behalf("bad;name"), "");
  // The cut to 48 characters comes before the check of the characters: the ";" in place 49 is
  // already gone and does no harm.
  EXPECT_EQ(behalf(std::string(48, 'a') + ";"), std::string(48, 'a'));
  EXPECT_EQ(PathValueOf("/api/v1/execution-spaces/es-1/activate", "id",
                        "POST /api/v1/execution-spaces/{id}/activate"),
            "es-1");
  // Four segments against the pattern's five: no match, so no value, even though an id stands in
  // the right place.
  EXPECT_EQ(PathValueOf("/api/v1/execution-spaces/es-1", "id",
                        "POST /api/v1/execution-spaces/{id}/activate"),
            "");
}

}  // namespace
}  // namespace tormel::api
