/*
 * Runs Decisions against a fake host whose accounts are set up in the fixture and whose tools are
 * recorded or replaced by stubs. The tests compare the exact reason given to the person, then the
 * recorded calls to show which tools ran, or the log to show how a failure was reported. Decisions
 * takes its own copy of the host, so a test that alters `host` must do so before it calls With.
 */
#include "cmd/tormel-authd/decisions.h"

#include "cmd/tormel-authd/fake_host.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"

namespace tormel::authd {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kAdmins[] = "tormel-admins";
// Exactly twelve characters, the shortest password that is accepted.
constexpr char kGoodPassword[] = "twelve chars";
// Repeated here because the constant in decisions.cpp is local to that file.
constexpr char kNoReset[] = "this account's password cannot be reset from TORMEL";

std::string Verdict(const auth::Response& response) { return response.OK ? "ok" : response.Reason; }

class DecisionsTest : public ::testing::Test {
 protected:
  // The accounts sit on the edges of the rules: toor has uid 0 under another name, postgres and
  // alice lie on either side of the limit at 1000, no-uid is an administrator whose uid lookup
  // fails, and no-groups has a uid but fails when its groups are read.
  DecisionsTest() {
    const Error down("the directory is down");
    fake.Add("root", 0, {"root"});
    fake.Add("toor", 0, {kAdmins});
    fake.Add("postgres", 999);
    fake.Add("alice", 1000, {kAdmins});
    fake.Add("bob", 1001);
    fake.Add("wendy", 1002, {kAdmins, "admin", "wheel"});
    fake.Add("no-uid", down, {kAdmins});
    fake.accounts.emplace("no-groups", FakeHost::Entry{1003, down});
  }

  Decisions With(Policy policy = {}) const { return {log.logger(), policy, host}; }

  // `fake` must be declared before `host`, whose initialiser uses it. The accounts are added later
  // still, in the constructor's body, so the host's lookups have to consult `fake` at the time of
  // the call.
  FakeHost fake;
  Host host = fake.host();
  test::CapturedLog log;
};

TEST_F(DecisionsTest, OnlyRootAndAdministratorsSignIn) {
  for (const char* user : {"root", "alice"}) EXPECT_EQ(Verdict(With().Decide(user, "", "")), "ok");
  // A failed group lookup counts as not being a member, so no-groups gets the same answer as bob.
  for (const char* user : {"bob", "no-groups"}) {
    EXPECT_EQ(Verdict(With().Decide(user, "", "")), "not authorised");
  }
}

// The first six cases allow privileged resets, to show that the setting opens nothing for uid 0,
// an unknown uid or an outsider. For wendy the reason names wheel although admin comes first in
// her groups, because the order of the privileged list decides. The last password has eleven
// characters in 22 bytes, so counting bytes would let it through.
TEST_F(DecisionsTest, RecoveryIsRefusedBeforeChpasswdRuns) {
  const struct {
    const char* user;
    const char* password;
    bool privileged;
    std::string reason;
  } cases[] = {
      {"root", kGoodPassword, true, kNoReset},
      {"toor", kGoodPassword, true, kNoReset},
      {"no-uid", kGoodPassword, true, kNoReset},
      {"bob", kGoodPassword, true, "not authorised"},
      {"missing", kGoodPassword, true, "not authorised"},
      {"no-groups", kGoodPassword, true, "not authorised"},
      {"wendy", kGoodPassword, false, std::string(kNoReset) + " (member of wheel)"},
      {"alice", "ééééééééééé", false, "the password must be at least 12 characters"},
  };
  for (const auto& [user, password, privileged, reason] : cases) {
    const Decisions decisions = With({.AllowPrivilegedReset = privileged});
    EXPECT_EQ(Verdict(decisions.DecideSetPassword(user, password)), reason) << user;
  }
  EXPECT_EQ(fake.calls(), "");
}

TEST_F(DecisionsTest, RecoverySetsThePasswordThroughStandardInput) {
  // The stub appends, so the input of both runs collects in one file.
  fake.Stub("chpasswd", "cat >>input");
  EXPECT_TRUE(With().DecideSetPassword("alice", "éééééééééééé").OK);
  EXPECT_TRUE(With({.AllowPrivilegedReset = true}).DecideSetPassword("wendy", kGoodPassword).OK);
  EXPECT_EQ(fake.Read("input"), "alice:éééééééééééé\nwendy:twelve chars\n");
  // Recorded arguments would appear in brackets; there are none, so the password is not on the
  // command line, where other processes could read it.
  EXPECT_EQ(fake.calls(), "chpasswd\nchpasswd\n");
}

// Each account is stopped by a different step: wendy by her groups despite an ordinary uid, toor
// by the uid limit as 0 is below 1000, and no-uid and no-groups by lookups that fail and therefore
// give the general sentence.
TEST_F(DecisionsTest, ProtectedAccountsAreRefusedBeforeAnyToolRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"root", "root's account is not managed from TORMEL"},
      {"wendy", "this account can become root on this host, so it is not managed from TORMEL"},
      {"postgres", "this is one of the host's own system accounts"},
      {"toor", "this is one of the host's own system accounts"},
      {"missing", "there is no account called missing"},
      {"no-uid", "the host could not complete it"},
      {"no-groups", "the host could not complete it"},
  };
  for (const char* op : {"delete-user", "lock-user", "unlock-user"}) {
    for (const auto& [user, reason] : cases) {
      EXPECT_EQ(Verdict(With().DecideAccount(op, user, false)), reason) << op << " " << user;
    }
  }
  EXPECT_EQ(fake.calls(), "");
}

TEST_F(DecisionsTest, CreationNeedsANameKnownToBeFree) {
  auto create = [&](const char* user, bool shell) {
    return Verdict(With().DecideAccount("create-user", user, shell));
  };
  EXPECT_EQ(create("bob", false), "there is already an account called bob");
  // Unreadable groups do not prove that the name is free, so this is a failure and not a creation.
  EXPECT_EQ(create("no-groups", false), "the host could not complete it");
  EXPECT_EQ(create("new", true), "this TORMEL does not create accounts with shell access");
  EXPECT_EQ(fake.calls(), "");
}

// The expected text follows the order of the calls below. The same name can be created twice
// because the recorded useradd adds no account to the fake host, and the empty brackets after
// --expiredate are an empty argument that was really passed.
TEST_F(DecisionsTest, OperationsReachTheirTools) {
  const Decisions decisions = With({.AllowShell = true, .AllowPower = true});
  EXPECT_TRUE(decisions.DecideAccount("create-user", "new", false).OK);
  EXPECT_TRUE(decisions.DecideAccount("create-user", "new", true).OK);
  for (const char* op : {"lock-user", "unlock-user", "delete-user"}) {
    EXPECT_TRUE(decisions.DecideAccount(op, "alice", false).OK);
  }
  for (const char* op : {"reboot", "power-off"}) EXPECT_TRUE(decisions.DecidePower(op).OK);
  EXPECT_EQ(
      fake.calls(),
      "useradd[--comment][TORMEL account][--no-create-home][--shell][/usr/sbin/nologin][new]\n"
      "useradd[--comment][TORMEL account][--create-home][--shell][/bin/bash][new]\n"
      "usermod[--lock][--expiredate][1][alice]\n"
      "usermod[--unlock][--expiredate][][alice]\n"
      "userdel[alice]\n"
      "systemctl[reboot]\n"
      "systemctl[poweroff]\n");
}

TEST_F(DecisionsTest, PowerNeedsPermission) {
  EXPECT_EQ(Verdict(With().DecidePower("reboot")),
            "this TORMEL does not stop or restart the machine it runs on");
  EXPECT_EQ(fake.calls(), "");
}

// A stub that exits with 1 after writing to standard error stands for a tool that ran and refused.
// Its words reach the person, with a prefix in the case of chpasswd. That bob can be locked also
// shows that account changes do not require membership of the administrators' group.
TEST_F(DecisionsTest, AToolThatSaysNoIsQuotedAndIsNoError) {
  for (const char* tool : {"chpasswd", "useradd", "usermod", "userdel", "systemctl"}) {
    fake.Stub(tool, fmt::format("echo {} says no >&2; exit 1", tool));
  }
  const Decisions decisions = With({.AllowPower = true});
  EXPECT_EQ(Verdict(decisions.DecideSetPassword("alice", kGoodPassword)),
            "the host refused the password: chpasswd says no");
  EXPECT_EQ(Verdict(decisions.DecideAccount("create-user", "new", false)), "useradd says no");
  EXPECT_EQ(Verdict(decisions.DecideAccount("lock-user", "bob", false)), "usermod says no");
  EXPECT_EQ(Verdict(decisions.DecideAccount("delete-user", "bob", false)), "userdel says no");
  EXPECT_EQ(Verdict(decisions.DecidePower("reboot")), "systemctl says no");
  EXPECT_THAT(log.text(), Not(HasSubstr("level=ERROR")));
}

TEST_F(DecisionsTest, AToolThatCannotRunIsLoggedAndNotQuoted) {
  // A program that cannot be started has given no verdict, so these cases take the error path: a
  // general sentence for the person and the detail in the log.
  host.passwords.Path = host.users.UserMod = host.power.Systemctl = "/nonexistent";
  const Decisions decisions = With({.AllowPower = true});
  EXPECT_EQ(Verdict(decisions.DecideSetPassword("alice", kGoodPassword)),
            "the password could not be set");
  EXPECT_EQ(Verdict(decisions.DecideAccount("lock-user", "bob", false)),
            "the host could not complete it");
  EXPECT_EQ(Verdict(decisions.DecidePower("reboot")), "the host could not be asked to stop");
  for (const char* what : {"setting a password", "lock-user", "reboot"}) {
    EXPECT_THAT(log.text(), HasSubstr(fmt::format("level=ERROR msg=\"{} failed\"", what)));
  }
  // The password must stay out of the log even when setting it fails with an error.
  EXPECT_THAT(log.text(), Not(HasSubstr(kGoodPassword)));
}

}  // namespace
}  // namespace tormel::authd
