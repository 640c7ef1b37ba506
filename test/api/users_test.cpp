/*
 * Checks the rules that decide whether an account may recover its password by email, then the
 * users endpoints that list, edit, create, lock and delete accounts. The first test calls
 * Eligibility directly with a table of cases. The fixture test feeds the server made-up account
 * and group text, while the UsersTest cases work on the host's own accounts through a running
 * helper that they stop and start. Those tests send requests as root and then look past the
 * answer, at the session and role tables, /etc/passwd and the audit trail. Settings and
 * configuration are changed first and the server restarted afterwards, before the next request
 * relies on them.
 */
#include "internal/api/accounts.h"
#include "internal/store/credential_store.h"
#include "internal/store/role_store.h"
#include "pkg/base/file.h"
#include "test/api/host_accounts.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each refusal carries one reason, so the order of the rules is part of the contract. Two rows
// break two rules at once to pin it: with no address and recovery turned off, the address is
// named, and a privileged account with an unread policy gets the privileged reason, not the
// general one about the service.
TEST(Eligibility, TheFirstRuleThatAppliesAnswers) {
  RecoveryContext ready;
  // The policy itself keeps its defaults here. The rows rely on that: carol is refused for not
  // being in tormel-admins, and bob because AllowPrivilegedReset starts out false.
  ready.security = {.PasswordResetEnabled = true, .ConsoleURL = "https://c.example"};
  ready.mail_configured = true;
  ready.policy_read = true;
  const accounts::Account plain{"alice", "1000", {"alice", "tormel-admins"}};
  const accounts::Account privileged{"bob", "1001", {"bob", "tormel-admins", "wheel"}};
  // Works on a copy of ready, so a change made for one row can't leak into the next.
  const auto with = [&](auto change) {
    RecoveryContext context = ready;
    change(context);
    return context;
  };
  // The toor row has user id 0 under another name and no privileged group, yet gets root's reason,
  // so the id decides and not the name.
  const struct {
    accounts::Account account;
    std::string email;
    RecoveryContext context;
    std::string reason;  // Empty: eligible.
  } cases[] = {
      {plain, "a@example.org", ready, ""},
      {{"root", "0", {"root", "tormel-admins"}}, "r@example.org", ready,
       "root's password is never recovered by email"},
      {{"toor", "0", {"tormel-admins"}}, "r@example.org", ready,
       "root's password is never recovered by email"},
      {{"carol", "1002", {"carol"}}, "c@example.org", ready, "not a member of tormel-admins"},
      {plain, "a@example.org", with([](auto& c) { c.policy.AdminGroup = "ops"; }),
       "not a member of ops"},
      {privileged, "b@example.org", with([](auto& c) { c.policy_read = false; }),
       "member of a privileged group, and the authentication service cannot be asked whether "
       "the host allows it"},
      {privileged, "b@example.org", ready,
       "member of a privileged group; the host does not allow recovering these accounts"},
      {privileged, "b@example.org", with([](auto& c) { c.policy.AllowPrivilegedReset = true; }), ""},
      {plain, "", with([](auto& c) { c.security.PasswordResetEnabled = false; }),
       "no email address is recorded"},
      {plain, "a@example.org", with([](auto& c) { c.security.PasswordResetEnabled = false; }),
       "password recovery is turned off"},
      {plain, "a@example.org", with([](auto& c) { c.mail_configured = false; }),
       "mail is not configured"},
      {plain, "a@example.org", with([](auto& c) { c.security.ConsoleURL.clear(); }),
       "the console URL is not set"},
      {plain, "a@example.org", with([](auto& c) { c.policy_read = false; }),
       "the authentication service is unavailable"},
  };
  for (const auto& each : cases) {
    const auto [eligible, reason] = Eligibility(each.account, each.email, each.context);
    EXPECT_EQ(reason, each.reason) << each.account.Username;
    // Eligible and an empty reason must go together; a refusal without a reason would fail here.
    EXPECT_EQ(eligible, each.reason.empty()) << each.account.Username;
  }
}

class FixtureAccountsTest : public ::testing::Test, public AccountsNode {};

TEST_F(FixtureAccountsTest, TheListWithoutASignInService) {
  // Accounts are given as name:uid and groups as name:members. Three of the four accounts are
  // expected in the list: carol belongs to users alone and drops out, while root stays although no
  // group names it as a member.
  SetAccounts("root:0\ntoor:0\nalice:1000\ncarol:1002\n",
              "root:\ntormel-admins:toor,alice\nusers:carol\n");
  const http::Recorder answer = CallAs("root", "GET", "/api/v1/users");
  ASSERT_EQ(answer.status(), 200) << answer.body();
  const json::Value list = Parse(answer);
  ASSERT_EQ(list["users"].size(), 3u) << list;
  EXPECT_EQ(list["policy"]["available"], false);
  EXPECT_EQ(list["users"][1]["username"], "toor");
  // toor is in no privileged group here, so user id 0 alone must set this flag.
  EXPECT_EQ(list["users"][1]["privileged"], true);
  EXPECT_EQ(list["users"][1]["reason"], "root's password is never recovered by email");
  // The service is missing too, but the missing address is the earlier rule and so gives the
  // reason.
  EXPECT_EQ(list["users"][2]["reason"], "no email address is recorded");

  // Makes reading the accounts fail. That has to give a 500 carrying the cause, not an empty list
  // that looks like a host without accounts.
  api_config.Accounts = [] { return Result<std::vector<accounts::Account>>(Error("no passwd")); };
  RestartServer();
  const http::Recorder broken = CallAs("root", "GET", "/api/v1/users");
  EXPECT_EQ(broken.status(), 500);
  EXPECT_EQ(Parse(broken)["message"], "reading the host's accounts: no passwd");
}

// Adds role assignments to the host accounts of the base fixture, so that the list has to join
// accounts, roles and policy.
class UsersTest : public HostAccountsTest {
 protected:
  void SetUp() override {
    HostAccountsTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the grants
    // below would still run on a fixture that was not fully set up.
    if (IsSkipped()) return;
    node->Grant("dora", rbac::kRoleAuditor);  // Has roles, but no account.
    // carol has an account but may not sign in; the role is what keeps her in the list.
    node->Grant("carol", rbac::kRoleOperator);
  }

  http::Recorder AsRoot(std::string method, std::string target, std::string body = "") {
    return node->CallAs("root", std::move(method), std::move(target), std::move(body));
  }
  // A fatal assertion can't be used in a function that returns a value, so a wrong status is
  // recorded and parsing goes on.
  json::Value Users() {
    const http::Recorder answer = AsRoot("GET", "/api/v1/users");
    EXPECT_EQ(answer.status(), 200) << answer.body();
    return AccountsNode::Parse(answer);
  }
  // A name that is not listed gives an empty value without any of the entry's fields. Checks that
  // a field is absent therefore stand beside one that needs the entry to exist.
  static json::Value Entry(const json::Value& list, const std::string& name) {
    for (const json::Value& user : list["users"]) {
      if (user["username"] == name) return user;
    }
    return json::Value();
  }
  // Reads the table directly, so the count doesn't depend on the endpoints under test.
  int64_t Sessions(const std::string& user) {
    return Must(node->database->Get<int64_t>(node->ctx,
                                             "SELECT count(*) FROM sessions WHERE username = ?",
                                             {user}));
  }
  size_t Roles(const std::string& user) {
    return Must(store::RoleStore(*node->database).AssignmentsOf(node->ctx, user)).size();
  }
  // The newline and the colon tie the match to a whole login name: erin doesn't match xerin or
  // erin2. A name on the very first line has no newline before it and is not found.
  static bool HostHas(const std::string& user) {
    return Must(ReadFile("/etc/passwd")).find("\n" + user + ":") != std::string::npos;
  }
};

TEST_F(UsersTest, TheListMergesAccountsPolicyAddressesAndRoles) {
  // With an address recorded, alice's reason moves on to the next rule, recovery being turned off.
  ASSERT_EQ(AsRoot("PUT", "/api/v1/users/alice", R"({"email":"alice@example.org"})").status(), 200);
  json::Value list = Users();
  std::vector<std::string> names;
  for (const json::Value& user : list["users"]) names.push_back(user["username"]);
  // The order is checked as well. dora has no account and appears because of her role.
  EXPECT_THAT(names, ElementsAre("root", "alice", "bob", "carol", "dora"));
  EXPECT_EQ(list["policy"], json::Value({{"available", true},
                                         {"admin_group", "tormel-admins"},
                                         {"allow_privileged_reset", false},
                                         {"allow_shell", false},
                                         {"privileged_groups", {"sudo", "wheel", "admin", "root"}}}));
  // Compares the whole object, so a field added to the answer fails here too; root holds no roles
  // and its entry has no assignments member.
  EXPECT_EQ(Entry(list, "root"), json::Value({{"username", "root"},
                                              {"email", ""},
                                              {"privileged", true},
                                              {"reset_eligible", false},
                                              {"reason", "root's password is never recovered by email"},
                                              {"can_sign_in", true}}));
  EXPECT_EQ(Entry(list, "alice")["reason"], "password recovery is turned off");
  EXPECT_EQ(Entry(list, "alice")["email"], "alice@example.org");
  EXPECT_EQ(Entry(list, "bob")["reason"],
            "member of a privileged group; the host does not allow recovering these accounts");
  EXPECT_EQ(Entry(list, "carol")["can_sign_in"], false);
  EXPECT_EQ(Entry(list, "carol")["assignments"][0]["role"], "operator");
  // The reason explains why recovery is refused to someone who may sign in; carol may not, so she
  // gets none.
  EXPECT_FALSE(Entry(list, "carol").contains("reason"));
  EXPECT_EQ(Entry(list, "dora")["assignments"][0]["role"], "auditor");

  // With everything set, alice may recover her password while the service answers.
  node->Store(std::string(kSecurityKey),
              R"({"password_reset_enabled":true,"console_url":"https://c.example"})");
  node->Store(std::string(kMailKey), R"({"host":"127.0.0.1","port":25,"from":"t@mail.test"})");
  node->RestartServer();
  EXPECT_EQ(Entry(Users(), "alice")["reset_eligible"], true);
  EXPECT_FALSE(Entry(Users(), "alice").contains("reason"));

  // Only the service changes from here on: alice, eligible a moment ago, and bob, refused by
  // policy, must both get a reason that says the service can't be asked.
  StopAuthd();
  list = Users();
  EXPECT_EQ(list["policy"]["available"], false);
  // The group name is still given with the service down, as membership is judged by it.
  EXPECT_EQ(list["policy"]["admin_group"], "tormel-admins");
  EXPECT_EQ(Entry(list, "alice")["reason"], "the authentication service is unavailable");
  EXPECT_EQ(Entry(list, "bob")["reason"],
            "member of a privileged group, and the authentication service cannot be asked "
            "whether the host allows it");
}

TEST_F(UsersTest, EmailAddresses) {
  // 243 letters and the 12 characters of @example.org make 255. The address is otherwise well
  // formed, so its length is what earns the 400.
  const std::string long_address = std::string(243, 'a') + "@example.org";
  const struct {
    std::string name;
    std::string body;
    int status;
    std::string message;  // The problem's, or the error's.
  } cases[] = {
      {"carol", R"({"email":"carol@example.org"})", 404,
       "no account that may sign in is called carol"},
      {"nobody\u0001", R"({"email":"n@example.org"})", 404,
       "no account that may sign in is called nobody?"},
      {"alice", R"({"email":"Alice <alice@example.org>"})", 400,
       "must be an email address, such as operator@example.com"},
      {"alice", R"({"email":")" + long_address + R"("})", 400,
       "must be an email address, such as operator@example.com"},
      {"alice", R"({"email":" alice@example.org "})", 200, ""},
      {"alice", R"({"email":""})", 200, ""},
  };
  // The rows run in order against one node: the spaced address is stored first and the empty one
  // then removes it, which the checks after the loop rely on. The control character in nobody's
  // name must come back as a question mark.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    const http::Recorder answer = AsRoot("PUT", "/api/v1/users/" + each.name, each.body);
    EXPECT_EQ(answer.status(), each.status) << answer.body();
    const json::Value body = AccountsNode::Parse(answer);
    // A 400 names the field in its problems list, while a 404 has a single message at the top
    // level.
    if (each.status == 400) {
      EXPECT_EQ(body["problems"][0]["field"], "email");
      EXPECT_EQ(body["problems"][0]["message"], each.message);
    } else if (each.status == 404) {
      EXPECT_EQ(body["message"], each.message);
    }
  }
  // The stored address has lost its surrounding spaces, and the two rejected addresses left no
  // entry in the trail.
  EXPECT_THAT(node->Trail("alice"), ElementsAre("update-user success: email alice@example.org",
                                                "update-user success: email removed"));
  EXPECT_EQ(Entry(Users(), "alice")["email"], "");
}

TEST_F(UsersTest, LockAndDeleteEndWhatTheAccountHeld) {
  node->SignIn("alice");
  // The second sign-in gives alice two sessions, so ending just one of them would show.
  node->SignIn("alice");
  node->Grant("alice", rbac::kRoleOperator);
  // Gives root a session to lose, so that its survival after the refused requests means something.
  node->SignIn("root");

  // Refusals and an unreachable service change nothing.
  http::Recorder refused = AsRoot("POST", "/api/v1/users/root/lock");
  EXPECT_EQ(refused.status(), 409);
  EXPECT_EQ(AccountsNode::Parse(refused)["message"], "root's account is not managed from TORMEL");
  EXPECT_EQ(AsRoot("DELETE", "/api/v1/users/root").status(), 409);
  EXPECT_GE(Sessions("root"), 1);
  StopAuthd();
  const http::Recorder unreachable = AsRoot("DELETE", "/api/v1/users/alice");
  EXPECT_EQ(unreachable.status(), 502);
  EXPECT_THAT(AccountsNode::Parse(unreachable)["message"].get<std::string>(),
              HasSubstr("the authentication helper could not be reached: "));
  // The helper failed, so sessions and roles must be untouched. This holds only if the host
  // account is removed before anything is cleared from the database.
  EXPECT_EQ(Sessions("alice"), 2);
  EXPECT_EQ(Roles("alice"), 1u);
  StartAuthd();

  EXPECT_EQ(AsRoot("POST", "/api/v1/users/alice/lock").status(), 204);
  EXPECT_EQ(Sessions("alice"), 0);
  EXPECT_FALSE(SignsInWith("alice", kOldPassword));
  EXPECT_EQ(AsRoot("POST", "/api/v1/users/alice/unlock").status(), 204);
  // Unlocking brings the old password back, so locking must block it without discarding it.
  EXPECT_TRUE(SignsInWith("alice", kOldPassword));

  EXPECT_EQ(AsRoot("DELETE", "/api/v1/users/alice").status(), 204);
  EXPECT_EQ(Sessions("alice"), 0);
  EXPECT_EQ(Roles("alice"), 0u);
  EXPECT_FALSE(HostHas("alice"));
  std::vector<std::string> managed;
  for (const std::string& entry : node->Trail("alice")) {
    // Signing in writes to the same trail, so those entries are dropped to leave the account
    // changes in order. The failure that comes first is the delete tried while the helper was
    // down.
    if (!entry.starts_with("login")) managed.push_back(entry);
  }
  EXPECT_THAT(managed, ElementsAre(HasSubstr("delete-user failure: "), "lock-user success: ",
                                   "unlock-user success: ", "delete-user success: "));
  EXPECT_THAT(node->Trail("root"),
              Contains("lock-user refused: root's account is not managed from TORMEL"));
}

TEST_F(UsersTest, Creation) {
  const struct {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {R"({"name":"erin","unknown":1})", 204, ""},
      {R"({"name":"erin"})", 409, "there is already an account called erin"},
      {R"({"name":"frank","shell":true})", 409, "this TORMEL does not create accounts with shell access"},
      {R"({"name":""})", 400, "say which account"},
      {R"({"name":"bad\u0001name"})", 409, ""},
      {R"({"name":)", 400, ""},
      {R"({"name":7})", 400, ""},
  };
  // Order matters here too: the first row creates erin, ignoring the unknown member, and the
  // second is refused because she now exists.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    const http::Recorder answer = AsRoot("POST", "/api/v1/users", each.body);
    EXPECT_EQ(answer.status(), each.status) << answer.body();
    if (each.status != 204) {
      const json::Value body = AccountsNode::Parse(answer);
      EXPECT_EQ(body["code"], each.status == 400 ? "invalid" : "refused");
      // An empty message in a refused row means the wording is not checked, just the status and
      // the code.
      if (!each.message.empty()) {
        EXPECT_EQ(body["message"], each.message);
      }
    }
  }
  EXPECT_TRUE(HostHas("erin"));
  // The refused request for shell access must not leave an ordinary account behind instead.
  EXPECT_FALSE(HostHas("frank"));
  // The audit names what was asked for in a form safe to show.
  EXPECT_THAT(node->Trail("bad?name"), ElementsAre(::testing::StartsWith("create-user refused: ")));

  // Comes last because the node has no authenticator from here on. Managing accounts must then
  // answer 501 rather than fail as if the helper were down.
  node->api_config.Authenticator = nullptr;
  node->RestartServer();
  const http::Recorder unsupported = AsRoot("POST", "/api/v1/users/erin/lock");
  EXPECT_EQ(unsupported.status(), 501);
  EXPECT_EQ(AccountsNode::Parse(unsupported)["code"], "unsupported");
}

}  // namespace
}  // namespace tormel::api
