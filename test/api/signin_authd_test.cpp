// Sign-in and the admin-group rule through the real tormel-authd, with real PAM and accounts on
// a private host, behind an in-process API server on a real SQLite file.

#include <mutex>
#include <thread>

#include "internal/auth/client.h"
#include "internal/store/role_store.h"
#include "pkg/base/task_group.h"
#include "pkg/base/text.h"
#include "test/api/api_node.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kPassword[] = "correct horse: battery";
constexpr char kWrong[] = "incorrect horse";

class SignInTest : public test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    host->Write("/etc/pam.d/tormel",
                "auth required pam_unix.so nullok\naccount required pam_unix.so\n");
  }

  void TearDown() override {
    if (service) {
      EXPECT_THAT(service->output(), Not(HasSubstr(kPassword)));
    }
    api.reset();
    tasks.reset();
    ServiceFixture::TearDown();
  }

  void AddWithPassword(const std::string& name, const test::Words& options = {}) const {
    AddUser(name, options);
    host->Run({"chpasswd"}, fmt::format("{}:{}\n", name, kPassword));
  }

  // tormel-authd, then the API as the daemon wires it to the service, with a clock of our own.
  void StartAll(test::Words flags = {}, bool require_auth = true) {
    Start("tormel-authd", flags);
    tasks.emplace();
    api.emplace();
    api->api_config.Tasks = &*tasks;
    auto service = std::make_shared<const auth::Socket>(kSocket);
    api->api_config.Authenticator = service;
    api->api_config.AdminGroup = [service](const Context& ctx) -> Result<std::string> {
      return TRY(service->Policy(ctx)).AdminGroup;
    };
    api->api_config.Now = [this] {
      std::lock_guard lock(clock_mutex_);
      return now_;
    };
    api->api_config.RequireAuth = require_auth;
    api->RestartServer();
  }

  void Advance(Duration duration) {
    std::lock_guard lock(clock_mutex_);
    now_ = now_ + duration;
  }

  http::Recorder SignIn(const std::string& user, const std::string& password,
                        const std::string& peer = APINode::kPeer) {
    http::Request request("POST", "/api/v1/login");
    request.headers().Set("Host", api->api_config.Addr);
    request.headers().Set("Content-Type", "application/json");
    std::string body = json::Dump(json::Value{{"username", user}, {"password", password}});
    request.headers().Set("Content-Length", std::to_string(body.size()));
    request.SetBody(std::move(body));
    request.SetPeer(peer);
    http::Recorder response;
    api->server->Handler()(response, request);
    return response;
  }

  // "<action> <outcome>: <detail>" of the sign-in events of a user, oldest first.
  std::vector<std::string> Trail(const std::string& user) { return api->AuditTrail(user); }

  static std::string Code(const http::Recorder& response) {
    return APINode::Parse(response)["code"].get<std::string>();
  }

  std::optional<TaskGroup> tasks;
  std::optional<APINode> api;

 private:
  std::mutex clock_mutex_;
  Time now_ = Time::FromUnix(1'900'000'000);
};

TEST_F(SignInTest, WrongPasswordsLockTheNameForFiveMinutes) {
  AddWithPassword("alice", {"--groups", "tormel-admins"});
  StartAll();

  http::Recorder signed_in = SignIn("alice", kPassword);
  ASSERT_EQ(signed_in.status(), 200) << signed_in.body();
  EXPECT_THAT(std::string(signed_in.header().Get("Set-Cookie")), HasSubstr("tormel_session="));

  for (int failure = 1; failure <= 5; ++failure) {
    SCOPED_TRACE(failure);
    http::Recorder refused = SignIn("alice", kWrong);
    EXPECT_EQ(refused.status(), 401) << refused.body();
    EXPECT_EQ(Code(refused), "invalid_credentials");
  }
  http::Recorder locked = SignIn("alice", kPassword);
  EXPECT_EQ(locked.status(), 429) << locked.body();
  EXPECT_EQ(Code(locked), "locked");
  const std::optional<int> retry = ParseInt<int>(locked.header().Get("Retry-After"));
  ASSERT_TRUE(retry) << locked.header().Get("Retry-After");
  EXPECT_GE(*retry, 295);
  EXPECT_LE(*retry, 301);

  Advance(4min + 59s);
  EXPECT_EQ(SignIn("alice", kPassword).status(), 429);
  Advance(2s);
  EXPECT_EQ(SignIn("alice", kPassword).status(), 200);

  const std::vector<std::string> trail = Trail("alice");
  ASSERT_EQ(trail.size(), 8u);
  EXPECT_EQ(trail[0], "login success: ");
  for (size_t i = 1; i <= 5; ++i) EXPECT_THAT(trail[i], ::testing::StartsWith("login refused: "));
  EXPECT_EQ(trail[6], "login-lockout refused: sign-in locked for 5m0s after repeated failures");
  EXPECT_EQ(trail[7], "login success: ");
}

// Failures under five names from one address lock the address, for every name, and only it.
TEST_F(SignInTest, FailuresUnderManyNamesLockTheAddress) {
  AddWithPassword("alice", {"--groups", "tormel-admins"});
  StartAll();
  std::vector<std::thread> tries;
  for (int i = 0; i < 5; ++i) {
    tries.emplace_back([this, i] {
      EXPECT_EQ(SignIn(fmt::format("guess{}", i), kWrong, "127.0.0.9:5000").status(), 401);
    });
  }
  for (std::thread& attempt : tries) attempt.join();
  EXPECT_EQ(SignIn("alice", kPassword, "127.0.0.9:5001").status(), 429);
  EXPECT_EQ(SignIn("alice", kPassword, "127.0.0.10:5000").status(), 200);
}

// A service that cannot be reached refuses nobody for good: its failures are not counted.
TEST_F(SignInTest, AStoppedServiceCountsNothing) {
  AddWithPassword("alice", {"--groups", "tormel-admins"});
  StartAll();
  service.reset();
  for (int i = 0; i < 6; ++i) {
    http::Recorder unavailable = SignIn("alice", kWrong);
    EXPECT_EQ(unavailable.status(), 503) << unavailable.body();
    EXPECT_EQ(Code(unavailable), "auth_unavailable");
  }
  Start("tormel-authd");
  EXPECT_EQ(SignIn("alice", kPassword).status(), 200);
  const std::vector<std::string> trail = Trail("alice");
  ASSERT_EQ(trail.size(), 7u);
  EXPECT_EQ(trail[0], "login failure: authentication service unavailable");
  EXPECT_EQ(trail[6], "login success: ");
}

// Without sign-in required, the host's power is still only for somebody identified: a session
// that the real service opened is enough to reach the service's own answer.
TEST_F(SignInTest, ASignedInSessionReachesTheHostRoutesOnLoopback) {
  AddWithPassword("alice", {"--groups", "tormel-admins"});
  StartAll({}, false);
  const std::string shutdown = "/api/v1/nodes/" + api->node.ID + "/shutdown";
  http::Recorder anonymous = api->Call("POST", shutdown);
  EXPECT_EQ(anonymous.status(), 401) << anonymous.body();

  http::Recorder signed_in = SignIn("alice", kPassword);
  ASSERT_EQ(signed_in.status(), 200) << signed_in.body();
  const std::string set_cookie(signed_in.sent_header().Get("Set-Cookie"));
  const size_t start = set_cookie.find('=') + 1;
  const std::string cookie =
      "tormel_session=" + set_cookie.substr(start, set_cookie.find(';') - start);
  const APINode::Headers with_cookie = {{"Cookie", cookie}};

  http::Recorder session = api->Call("GET", "/api/v1/session", "", with_cookie);
  ASSERT_EQ(session.status(), 200) << session.body();
  EXPECT_THAT(session.body(), HasSubstr("\"alice\""));
  // The service was started without -allow-power, and says so when asked.
  http::Recorder refused = api->Call("POST", shutdown, "", with_cookie);
  EXPECT_EQ(refused.status(), 503) << refused.body();
  EXPECT_EQ(APINode::Parse(refused)["message"].get<std::string>(),
            "this installation cannot stop the machine it runs on");
}

// Who may do what, with the admin group as the real service reports it and the host's own
// group file deciding membership.
TEST_F(SignInTest, TheServicesAdminGroupStandsAboveTheRolesUntilRolesExist) {
  host->Run({"groupadd", "ops"});
  AddWithPassword("alice", {"--groups", "tormel-admins"});
  AddWithPassword("oscar", {"--groups", "ops"});
  AddWithPassword("nina");
  StartAll({"-admin-group", "ops"});

  struct Case {
    std::string user;
    bool roles_exist;
    std::string method;
    std::string target;
    int status;
  };
  const std::string nodes = "/api/v1/nodes";
  const std::string users = "/api/v1/users/nina/roles";
  const std::vector<Case> cases = {
      // The service names "ops": only its member stands above the roles while none exist.
      {"oscar", false, "GET", nodes, 200},
      {"oscar", false, "PUT", users, 200},
      {"alice", false, "GET", nodes, 403},
      {"nina", false, "GET", nodes, 403},
      {"root", false, "GET", nodes, 200},
      // Once anybody holds a role, the group gives nothing of its own.
      {"oscar", true, "GET", nodes, 403},
      {"nina", true, "GET", nodes, 200},
      {"nina", true, "PUT", users, 403},
      {"root", true, "GET", nodes, 200},
      {"", true, "GET", nodes, 401},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {} roles {}", c.user, c.method, c.target, c.roles_exist));
    std::vector<rbac::Assignment> assignments;
    if (c.roles_exist) assignments.push_back({"nina", rbac::kRoleAuditor, {true, {}}});
    Must(store::RoleStore(*api->database).ReplaceAssignments(api->ctx, assignments, "test"));
    const std::string body =
        c.method == "PUT" ? R"({"assignments":[{"role":"auditor","scope":{"everything":true}}]})"
                          : "";
    http::Recorder response = c.user.empty() ? api->Call(c.method, c.target, body)
                                             : api->CallAs(c.user, c.method, c.target, body);
    EXPECT_EQ(response.status(), c.status) << response.body();
  }
  // A refusal is audited.
  const std::vector<store::AuditEvent> refusals =
      Must(api->stores.audit.ListAudit(api->ctx, nodes, 0));
  EXPECT_FALSE(refusals.empty());
}

}  // namespace
}  // namespace tormel::api
