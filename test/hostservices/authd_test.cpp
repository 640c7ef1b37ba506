/*
 * Puts an account daemon through sign-ins, password resets, account changes and power requests on
 * a host whose account files are private to the tests. A test prepares accounts with the host's
 * own tools, starts the daemon with the flags in question, sends JSON requests over a socket and
 * compares the verdicts that come back. What the daemon really did is then read from the account
 * files, from files that stub programs leave in /run, or from its log.
 */
#include "internal/auth/protocol.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::test {
namespace {

using auth::Request;
using ::testing::EndsWith;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Holds spaces and a colon on purpose: chpasswd splits its input at the first colon, so the rest
// of the password must come through whole.
constexpr char kPassword[] = "correct horse: battery";
constexpr char kNewPassword[] = "staple in the haystack";
constexpr char kPamService[] = "/etc/pam.d/tormel";

class AuthdTest : public ServiceFixture {
 protected:
  using Cases = std::vector<std::pair<Request, std::string>>;

  // The base class may skip the test, in which case the host is not touched. With nullok, pam_unix
  // itself lets in an account that has no password, so refusing one is left to the daemon.
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    host->Write(kPamService, "auth required pam_unix.so nullok\naccount required pam_unix.so\n");
  }

  // Runs after each test, so no request may leave either password in the log, whatever its
  // outcome. A skipped test may have no service to ask.
  void TearDown() override {
    if (service) {
      EXPECT_THAT(service->output(), Not(HasSubstr(kPassword)));
      EXPECT_THAT(service->output(), Not(HasSubstr(kNewPassword)));
    }
    ServiceFixture::TearDown();
  }

  // The stub appends its arguments to /run/power, so a power request leaves a line there and the
  // machine keeps running. It goes in front of the flags a test passes.
  void StartAuthd(Words flags = {}) {
    flags.insert(flags.begin(), {"-systemctl", Stub("systemctl", "echo $* >>/run/power")});
    Start("tormel-authd", flags);
  }

  // Returns the path of the script, ready to be the value of a flag. Write makes the file
  // executable.
  std::string Stub(const std::string& name, const std::string& script) const {
    return host->Write("/run/" + name, "#!/bin/sh\n" + script + "\n");
  }

  // chpasswd goes through the PAM service of the same name, so this must come before a test makes
  // that service refuse.
  void AddWithPassword(const std::string& name, const Words& options) const {
    AddUser(name, options);
    host->Run({"chpasswd"}, fmt::format("{}:{}\n", name, kPassword));
  }
  void AddAdmin(const std::string& name) const {
    AddWithPassword(name, {"--groups", "tormel-admins"});
  }

  // The newline and the colon pin the whole name: "carol" does not match "carol2". An account on
  // the first line of the file, as root is on this host, is not found.
  static bool Exists(const std::string& name) {
    return Must(ReadFile("/etc/passwd")).find("\n" + name + ":") != std::string::npos;
  }

  // Op keeps its default. The SignIn test also sends "authenticate" spelled out and expects the
  // same treatment.
  static Request SignIn(const std::string& user, const std::string& password = kPassword) {
    return {.User = user, .Password = password};
  }

  // "ok", or the reason for the refusal.
  static std::string Verdict(const UniqueFd& connection) {
    const auto response = Must(json::Decode<auth::Response>(Receive(connection).text));
    return response.OK ? "ok" : response.Reason;
  }
  // The temporary connection lives until the end of the full expression, so it stays open while
  // Verdict waits for the answer.
  static std::string Ask(const Request& request) { return Verdict(Send(json::Encode(request))); }

  // All at once, because every refusal takes a second.
  static void ExpectVerdicts(const Cases& cases) {
    // The requests are all sent before the first answer is read, so the cases of one call must not
    // depend on each other. A sign-in that relies on a reset belongs in a later call, as in
    // PasswordRecovery.
    std::vector<UniqueFd> connections;
    for (const auto& [request, _] : cases) connections.push_back(Send(json::Encode(request)));
    for (size_t index = 0; index < cases.size(); ++index) {
      const auto& [request, verdict] = cases[index];
      EXPECT_EQ(Verdict(connections[index]), verdict) << json::Encode(request);
    }
  }
};

TEST_F(AuthdTest, SignIn) {
  for (const char* name : {"alice", "expired", "stale", "locked", "open"}) AddAdmin(name);
  // Belongs to the group by the gid in its passwd entry alone; the group's member list does not
  // name it.
  AddWithPassword("primary", {"--gid", "tormel-admins"});
  AddWithPassword("bob", {});
  // Root starts out with a shadow entry that no password matches, so it needs one here. It joins
  // no group, yet is expected to get in.
  host->Run({"chpasswd"}, fmt::format("root:{}\n", kPassword));
  // Both numbers are days since 1 January 1970: the account expired on the 2nd, while a last
  // change on day 0 means the password must be changed at the next sign-in.
  host->Run({"usermod", "--expiredate", "1", "expired"});
  host->Run({"chage", "--lastday", "0", "stale"});
  host->Run({"usermod", "--lock", "locked"});
  host->Run({"usermod", "--password", "", "open"});
  StartAuthd();

  ExpectVerdicts({
      {SignIn("alice"), "ok"},
      {{.Op = "authenticate", .User = "primary", .Password = kPassword}, "ok"},
      {SignIn("root"), "ok"},
      {SignIn("alice", kNewPassword), "invalid credentials"},
      {SignIn("nobody-here"), "invalid credentials"},
      {SignIn("locked"), "invalid credentials"},
      {SignIn("open", ""), "invalid credentials"},
      {SignIn("expired"), "account unavailable"},
      {SignIn("stale"), "password expired"},
      {SignIn("bob"), "not authorised"},
      // Without the password, nothing is given away about the account.
      {SignIn("expired", kNewPassword), "invalid credentials"},
      {SignIn("bob", kNewPassword), "invalid credentials"},
  });
  // A refusal is an ordinary outcome and must not be logged as an error.
  EXPECT_THAT(service->output(), Not(HasSubstr("level=ERROR")));
}

// Looks for limits on the size of group data: alice is in 101 listed groups, and she comes last in
// a member list of nearly 10,000 characters, so a lookup that stops early or cuts the line would
// miss her.
TEST_F(AuthdTest, AGroupWithManyMembersAndAMemberOfManyGroups) {
  AddAdmin("alice");
  std::string groups;
  for (int gid = 3000; gid < 3100; ++gid) groups += fmt::format("g{0}:x:{0}:alice\n", gid);
  groups += "operators:x:4000:";
  for (int member = 0; member < 1000; ++member) groups += fmt::format("member{},", member);
  // Replaces the whole file, and with it the usual admin group, so both group flags below name
  // operators.
  host->Write("/etc/group", groups + "alice\n");  // Her primary group has lost its name.
  StartAuthd({"-socket-group", "operators", "-admin-group", "operators"});
  EXPECT_EQ(Ask(SignIn("alice")), "ok");
}

// pam_debug returns the result its arguments name for the stage in question and success otherwise.
// "acct=perm_denied" thus passes authentication and fails in the account stage. A fault in PAM
// looks like bad credentials to the caller; only the log tells them apart.
TEST_F(AuthdTest, PamFailuresAreToldFromRefusals) {
  const struct {
    const char* results;
    const char* verdict;
    const char* logged;
  } cases[] = {
      {"auth=maxtries", "invalid credentials", "detail=\"refused: authentication: "},
      {"auth=authinfo_unavail", "invalid credentials", "error=\"PAM stage 1: "},
      {"acct=perm_denied", "account unavailable", "detail=\"refused: account: "},
      {"acct=system_err", "invalid credentials", "error=\"PAM stage 2: System error (4)\""},
  };
  StartAuthd({"-service", "scripted"});
  for (const auto& [results, verdict, logged] : cases) {
    // Rewritten while the daemon runs, so the new rules must take effect with the next request.
    host->Write("/etc/pam.d/scripted",
                fmt::format("auth required pam_debug.so {0}\naccount required pam_debug.so {0}\n",
                            results));
    EXPECT_EQ(Ask(SignIn("root")), verdict) << results;
    // The output still holds the lines of earlier cases, so the expected text has to differ from
    // case to case.
    EXPECT_THAT(service->output(), HasSubstr(logged));
  }
}

TEST_F(AuthdTest, PamLearnsTheRemoteHostAndDoesNotWaitItself) {
  // The delay is in microseconds, 1000 seconds in all, so the test would hang if PAM did the
  // waiting. The optional modules do not decide the outcome; pam_deny does.
  host->Write(kPamService,
              fmt::format("auth optional pam_faildelay.so delay=1000000000\n"
                          "auth optional pam_exec.so {}\nauth required pam_deny.so\n",
                          Stub("record", "echo ${PAM_RHOST-unset} >/run/rhost-$PAM_USER")));
  // Neither user exists, and the PAM modules are still expected to run. The stub writes one file
  // per user because both requests are under way together.
  StartAuthd();
  ExpectVerdicts({{{.User = "far", .RHost = "192.0.2.7"}, "invalid credentials"},
                  {{.User = "near"}, "invalid credentials"}});
  EXPECT_EQ(Must(ReadFile("/run/rhost-far")), "192.0.2.7\n");
  // The stub's ${PAM_RHOST-unset} yields "unset" only when the variable is missing, so an empty
  // remote host would fail here.
  EXPECT_EQ(Must(ReadFile("/run/rhost-near")), "unset\n");
}

TEST_F(AuthdTest, PasswordRecovery) {
  AddAdmin("alice");
  AddWithPassword("sam", {"--groups", "tormel-admins,sudo"});
  // A second name for uid 0, to show that the check goes by uid and not by the name root.
  AddWithPassword("toor", {"--groups", "tormel-admins", "--non-unique", "--uid", "0"});
  auto reset = [](const char* user) { return Request{"set-password", user, kNewPassword}; };
  const std::string no_reset = "this account's password cannot be reset from TORMEL";

  StartAuthd();
  ExpectVerdicts({{reset("alice"), "ok"}, {reset("sam"), no_reset + " (member of sudo)"}});
  // The flag opens the way for members of sudo, but not for an account with uid 0.
  StartAuthd({"-allow-privileged-reset"});
  ExpectVerdicts({{reset("sam"), "ok"}, {reset("toor"), no_reset}});
  // Sent once the resets are answered. That toor still gets in with the old password shows that
  // its refused reset changed nothing.
  ExpectVerdicts({{SignIn("alice", kNewPassword), "ok"},
                  {SignIn("sam", kNewPassword), "ok"},
                  {SignIn("toor"), "ok"},
                  {SignIn("alice"), "invalid credentials"}});

  // Makes the host itself turn the new password down, to see that its own message reaches the
  // caller.
  host->Write("/etc/pam.d/chpasswd", "password required pam_deny.so\n");
  EXPECT_EQ(Ask(reset("alice")),
            "the host refused the password: Authentication token manipulation error");
}

TEST_F(AuthdTest, AnAccountFromCreationToDeletion) {
  StartAuthd({"-allow-shell", "-shell", "/bin/dash"});
  EXPECT_EQ(Ask({"create-user", "plain"}), "ok");
  EXPECT_EQ(Ask({.Op = "create-user", .User = "carol", .Shell = true}), "ok");
  EXPECT_THAT(host->Run({"getent", "passwd", "plain"}),
              EndsWith(":TORMEL account:/home/plain:/usr/sbin/nologin\n"));
  EXPECT_THAT(host->Run({"getent", "passwd", "carol"}), EndsWith(":/home/carol:/bin/dash\n"));
  // The passwd entry names a home directory, but without a shell none is made.
  EXPECT_FALSE(FileExists("/home/plain"));

  // A new account is not an administrator, and would be refused at sign-in even with the right
  // password.
  host->Run({"usermod", "--groups", "tormel-admins", "carol"});
  EXPECT_EQ(Ask({"set-password", "carol", kPassword}), "ok");
  EXPECT_EQ(Ask({"lock-user", "carol"}), "ok");
  EXPECT_EQ(Ask(SignIn("carol")), "invalid credentials");
  EXPECT_EQ(Ask({"unlock-user", "carol"}), "ok");
  // Unlocking must bring back the same password, since none has been set in between.
  EXPECT_EQ(Ask(SignIn("carol")), "ok");

  EXPECT_EQ(Ask({"delete-user", "carol"}), "ok");
  EXPECT_FALSE(Exists("carol"));
  // Deleting an account leaves its files behind.
  EXPECT_TRUE(FileExists("/home/carol"));
}

// Homes are /home/ plus the name, so "." would mean /home itself and ".." the root directory. The
// caller learns only that the request is malformed; the log gives the reason.
TEST_F(AuthdTest, ANameOfDotsAloneIsRefused) {
  StartAuthd({"-allow-shell"});
  const std::string before = Must(ReadFile("/etc/passwd"));
  ExpectVerdicts({
      {{.Op = "create-user", .User = ".", .Shell = true}, "malformed request"},
      {{.Op = "create-user", .User = "..", .Shell = true}, "malformed request"},
      {{.Op = "create-user", .User = "...", .Shell = true}, "malformed request"},
  });
  EXPECT_EQ(Must(ReadFile("/etc/passwd")), before);
  EXPECT_TRUE(EventuallyLogs("user name cannot be dots alone"));

  EXPECT_EQ(Ask({.Op = "create-user", .User = "a.b", .Shell = true}), "ok");
  EXPECT_TRUE(Exists("a.b"));
}

TEST_F(AuthdTest, TheHostsOwnAccountsAreLeftAlone) {
  AddUser("service", {"--system"});
  // Here sudo is the primary group, so membership shows only in the passwd entry.
  AddUser("sam", {"--gid", "sudo"});
  const std::string before = Must(ReadFile("/etc/shadow"));
  StartAuthd();
  ExpectVerdicts({
      {{"delete-user", "service"}, "this is one of the host's own system accounts"},
      {{"lock-user", "sam"},
       "this account can become root on this host, so it is not managed from TORMEL"},
      // It would be given a new group of that name.
      {{"create-user", "admin"},
       "this account can become root on this host, so it is not managed from TORMEL"},
      {{"create-user", "sam"}, "there is already an account called sam"},
      {{"delete-user", "ghost"}, "there is no account called ghost"},
  });
  // Locking, creating or deleting an account would each have changed this file.
  EXPECT_EQ(Must(ReadFile("/etc/shadow")), before);
}

TEST_F(AuthdTest, ConcurrentCreationsLeaveOneAccount) {
  // Slow enough for all requests to find the name free if they did not take turns.
  StartAuthd({"-useradd", Stub("useradd", "sleep 0.3; exec useradd \"$@\"")});
  std::vector<UniqueFd> connections;
  for (int count = 0; count < 3; ++count) {
    connections.push_back(Send(json::Encode(Request{"create-user", "carol"})));
  }
  // Any of the three may win, so the verdicts are compared without regard to order.
  Words verdicts;
  for (const UniqueFd& connection : connections) verdicts.push_back(Verdict(connection));
  constexpr char kTaken[] = "there is already an account called carol";
  EXPECT_THAT(verdicts, UnorderedElementsAre("ok", kTaken, kTaken));
  EXPECT_TRUE(Exists("carol"));
}

TEST_F(AuthdTest, AnAccountMadeBehindOurBackSurvivesOurFailure) {
  // The first call makes the account and the second fails because it exists. To the daemon this
  // looks like someone else taking the name in the meantime, and cleaning up after the failure
  // would delete an account that is not its own.
  StartAuthd({"-useradd", Stub("useradd", "useradd \"$@\"; useradd \"$@\"")});
  EXPECT_EQ(Ask({"create-user", "carol"}), "useradd: user 'carol' already exists");
  EXPECT_TRUE(Exists("carol"));
}

TEST_F(AuthdTest, AHalfCreatedAccountIsRemoved) {
  // The home directory, which is made last, cannot be: /usr is read-only.
  host->Write("/etc/default/useradd", "HOME=/usr\n");
  // Without a shell no home directory would be made, and useradd would have nothing to fail at.
  StartAuthd({"-allow-shell"});
  const std::string verdict = Ask({.Op = "create-user", .User = "carol", .Shell = true});
  EXPECT_THAT(verdict, StartsWith("useradd: cannot create directory"));
  EXPECT_THAT(verdict, EndsWith(" (the half-created account was removed)"));
  EXPECT_FALSE(Exists("carol"));
}

TEST_F(AuthdTest, PowerFollowsThePolicy) {
  const std::string policy = R"({"op":"policy"})";
  StartAuthd({"-allow-shell", "-admin-group", "ops"});
  // Compared as text, so the order of the keys counts too.
  EXPECT_EQ(Receive(Send(policy)).text,
            R"({"ok":true,"allow_shell":true,"allow_privileged_reset":false,)"
            R"("allow_power":false,"admin_group":"ops"})");
  EXPECT_EQ(Ask({"reboot"}), "this TORMEL does not stop or restart the machine it runs on");

  StartAuthd({"-allow-power"});
  EXPECT_EQ(Ask({"power-off"}), "ok");
  EXPECT_EQ(Ask({"reboot"}), "ok");
  // Exactly two lines: the reboot refused earlier never reached systemctl.
  EXPECT_EQ(Must(ReadFile("/run/power")), "poweroff\nreboot\n");
}

}  // namespace
}  // namespace tormel::test
