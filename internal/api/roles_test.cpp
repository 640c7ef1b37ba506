/*
 * Checks the replacing of a user's roles by sending requests through the server's full handler to
 * a database in a temporary directory. The fixture supplies the API token and a made-up list of
 * host accounts, and the tests compare the answers with what the role store and the audit log hold
 * afterwards.
 */
#include "internal/api/server.h"
#include "internal/http/recorder.h"
#include "internal/store/audit_log.h"
#include "internal/store/credential_store.h"
#include "internal/store/open.h"
#include "internal/store/role_store.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using test::Must;

class RolesTest : public ::testing::Test {
 protected:
  // Supplies the host's accounts from `hosts`, so that the root account of the machine running the
  // tests cannot satisfy the guard against losing the last administrator.
  std::unique_ptr<Server> MakeServer(std::vector<accounts::Account> hosts) {
    Config config;
    config.Log = log.logger();
    config.Accounts = [hosts] { return Result<std::vector<accounts::Account>>(hosts); };
    return Must(Server::New(database.get(), nullptr, config));
  }

  http::Recorder Put(Server& server, std::string_view user, std::string body) {
    http::Request request("PUT", fmt::format("/api/v1/users/{}/roles", user));
    request.headers().Set("Host", "127.0.0.1:8676");
    request.headers().Set("Content-Type", "application/json");
    request.headers().Set("Authorization", "Bearer " + token);
    request.SetPeer("192.0.2.9:4000");
    request.SetBody(std::move(body));
    http::Recorder response;
    server.Handler()(response, request);
    return response;
  }

  test::CapturedLog log;
  Context ctx;
  test::TempDir dir;
  // Members are initialised in the order of declaration: opening needs `ctx` and `dir`, and
  // `roles` and `token` need the open database.
  std::unique_ptr<store::Database> database = Must(store::Open(ctx, dir.Path("state.db")));
  store::RoleStore roles{*database};
  std::string token = Must(store::CredentialStore(*database).NewAPIToken(ctx));
};

// Has no root account, so the guard cannot be satisfied by that name.
const std::vector<accounts::Account> kNoAdmins = {{"olga", "1001", {"olga"}}};

TEST_F(RolesTest, EntriesAreCheckedAndStoredForThePathsUser) {
  std::unique_ptr<Server> server = MakeServer(kNoAdmins);
  // With adam as administrator, changing olga's roles does not run into the guard, and the answers
  // below depend on the entries alone.
  Must(roles.Grant(ctx, "test", {"adam", rbac::kRoleAdministrator, {true, {}}}));
  // The first body has a valid entry before the bad one; it must not be stored either. The
  // backslashes in its message are literal, because the quotes are escaped inside the JSON answer.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"assignments":[{"role":"operator","scope":{"everything":true}},{"role":"boss","scope":{"everything":true}}]})",
       400, R"(assignments[1].role: there is no role called \"boss\")"},
      {R"({"assignments":[{"role":"operator","scope":{}}]})", 400,
       "assignments[0].scope: a scope that names nothing grants nothing; say everything, or name "
       "the Execution Spaces"},
      {R"({"assignments":[)", 400, "json: "},
  };
  for (const Case& c : cases) {
    http::Recorder response = Put(*server, "olga", c.body);
    EXPECT_EQ(response.status(), c.status) << c.body;
    EXPECT_THAT(response.body(), HasSubstr("\"code\":\"invalid\""));
    EXPECT_THAT(response.body(), HasSubstr(c.message));
  }
  EXPECT_TRUE(Must(roles.AssignmentsOf(ctx, "olga")).empty());

  // Mixes what must be ignored with what must be kept: unknown members, a different user inside an
  // entry, and the same role twice.
  http::Recorder stored = Put(*server, "olga", R"({"extra":1,"assignments":[
      {"user":"mallory","role":"operator","scope":{"execution_spaces":["es-1","es-2"]}},
      {"role":"auditor","scope":{"everything":true},"note":"x"},
      {"role":"auditor","scope":{"everything":true}}]})");
  EXPECT_EQ(stored.status(), 200) << stored.body();
  // The list comes from the store: the repeated auditor appears once and ahead of the operator,
  // and both entries belong to olga.
  EXPECT_EQ(stored.body(),
            R"({"assignments":[{"user":"olga","role":"auditor","scope":{"everything":true}},)"
            R"({"user":"olga","role":"operator","scope":{"execution_spaces":["es-1","es-2"]}}]})"
            "\n");
  EXPECT_TRUE(Must(roles.AssignmentsOf(ctx, "mallory")).empty());
  const auto events = Must(store::AuditLog(*database).ListAudit(ctx, "olga", 1));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Action, "set-roles");
  EXPECT_EQ(events[0].SubjectKind, "user");
  // The audit text is built from the request instead, so it keeps the order sent and names auditor
  // twice.
  EXPECT_EQ(events[0].Detail, "operator over 2 Execution Space(s), auditor, auditor");

  // A user without any roles gets an empty list, not an error.
  http::Request get("GET", "/api/v1/users/nobody/roles");
  get.headers().Set("Host", "127.0.0.1:8676");
  get.headers().Set("Authorization", "Bearer " + token);
  http::Recorder empty;
  server->Handler()(empty, get);
  EXPECT_EQ(empty.body(), "{\"assignments\":[]}\n");
}

// The same demotion is sent twice, and only the host's accounts differ: without root it is
// refused, with root it goes through.
TEST_F(RolesTest, TheLastAdministratorStays) {
  Must(roles.Grant(ctx, "test", {"adam", rbac::kRoleAdministrator, {true, {}}}));
  const std::string demote = R"({"assignments":[{"role":"auditor","scope":{"everything":true}}]})";
  {
    std::unique_ptr<Server> server = MakeServer(kNoAdmins);
    http::Recorder refused = Put(*server, "adam", demote);
    EXPECT_EQ(refused.status(), 409);
    EXPECT_THAT(refused.body(), HasSubstr("this would leave nobody able to grant permissions; give "
                                          "somebody the administrator role first"));
    // The refusal must come before anything is written, so adam still has his role, which the
    // second half relies on.
    EXPECT_EQ(Must(roles.AssignmentsOf(ctx, "adam"))[0].Role, rbac::kRoleAdministrator);
  }
  {
    std::unique_ptr<Server> server = MakeServer({{"root", "0", {"root"}}});
    EXPECT_EQ(Put(*server, "adam", demote).status(), 200);
  }
  EXPECT_EQ(DescribeAssignments({}), "nothing");
}

}  // namespace
}  // namespace tormel::api
