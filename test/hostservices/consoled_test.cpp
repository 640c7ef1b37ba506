/*
 * Checks a daemon that opens a login shell for a host account and passes the master end of its
 * terminal back over the socket, next to a JSON reply. The accounts' shell is a probe script that
 * reports its process id and then runs the lines typed to it, so a test can ask from inside what
 * the shell was given. Terminal owns the received descriptor and keeps questions and answers in
 * step; refusals are compared as reply text and must come without a descriptor.
 */
#include <sys/socket.h>

#include <cstring>
#include <filesystem>

#include "internal/hostconsole/protocol.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::test {
namespace {

using hostconsole::Request;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Its name begins like that of a shell that denies sessions.
constexpr char kProbe[] = "/run/nologin-probe";

// Tells its process id and arguments, then runs each line it is sent.
constexpr char kProbeScript[] = R"(#!/bin/sh
stty -echo -onlcr
echo "$$ $*"
while read -r line; do eval "$line"; done
)";

// The daemon's end of a terminal on which the probe runs.
class Terminal {
 public:
  // The greeting has to be read first: the script prints it after switching echo off, so from then
  // on nothing typed comes back mixed with the answers. It also gives the process id and shows
  // that the shell was started with -l.
  explicit Terminal(UniqueFd master) : master_(std::move(master)) {
    fcntl(master_.get(), F_SETFL, O_NONBLOCK);
    const std::string greeting = ReadLine();
    pid_ = Fields(greeting).at(0);
    EXPECT_EQ(greeting, pid_ + " -l");
  }

  // Needed because the destructor below suppresses the implicit move, and Open and the vector of
  // terminals both hand terminals on.
  Terminal(Terminal&&) = default;
  // Lets the service reap the shell before the service itself is killed.
  ~Terminal() {
    // Nothing is left to do once the terminal has been closed or moved from.
    if (!master_.valid()) return;
    Close();
    EXPECT_TRUE(EventuallyGone());
  }

  // The unquoted $() joins the output into one line, so one read fetches it all: "id -u; pwd" as
  // root in / answers "0 /".
  std::string Ask(const std::string& command) {
    Type(fmt::format("echo $({})\n", command));
    return ReadLine();
  }
  void Type(std::string_view keys) { Must(WriteAll(Patiently(), master_.get(), keys)); }
  // Closing the master hangs the terminal up, which is what ends the shell.
  void Close() { master_.Reset(); }

  const std::string& pid() const { return pid_; }
  std::string Proc(std::string_view file) const { return fmt::format("/proc/{}/{}", pid_, file); }
  // A zombie still counts as there.
  bool EventuallyGone() const {
    return Eventually([&] { return !FileExists(Proc("")); });
  }

 private:
  std::string ReadLine() {
    return std::string(Trim(Must(ReadOnlyLine(Patiently(), master_.get(), 4096))));
  }

  UniqueFd master_;
  std::string pid_;
};

class ConsoledTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    host->Write(kProbe, kProbeScript);
    // The fixed uid and the group mail, gid 8, are the numbers that the first test expects from
    // id.
    AddAdmin("alice", {"--uid", "2000", "--gid", "mail"});
  }

  void AddAdmin(const std::string& name, Words options) const {
    // The defaults go in front because useradd heeds the last of a repeated option, so a test can
    // pass its own --shell.
    options.insert(options.begin(), {"--groups", "tormel-admins", "--shell", kProbe});
    AddUser(name, options);
  }

  // The launcher is a command that is to start the daemon in its turn, for tests that need it to
  // begin life in a particular state.
  void StartAllowing(Words flags = {}, const Words& launcher = {}) {
    flags.push_back("-allow");
    Start("tormel-consoled", flags, launcher);
  }

  // Insists on the exact reply and a single descriptor, which the returned Terminal then owns.
  static Terminal Open(const Request& request) {
    Reply reply = Receive(Send(json::Encode(request)));
    EXPECT_EQ(reply.text, fmt::format(R"({{"ok":true,"shell":"{}","allowed":true}})", kProbe));
    EXPECT_EQ(reply.descriptors.size(), 1);
    return Terminal(std::move(reply.descriptors.at(0)));
  }

  // Takes raw text, unlike Open, so that malformed requests can be sent as well.
  static std::string Refusal(const std::string& request) {
    const Reply reply = Receive(Send(request));
    EXPECT_TRUE(reply.descriptors.empty());
    return reply.text;
  }
};

TEST_F(ConsoledTest, TheShellRunsAsTheAccountOnItsOwnTerminal) {
  StartAllowing();
  Terminal terminal = Open({.User = "alice", .Columns = 120, .Rows = 40});
  // Real and effective ids must both have changed, and the group list must hold nothing beyond the
  // account's own two groups.
  EXPECT_EQ(terminal.Ask("id -ru; id -u; id -rg; id -G"), "2000 2000 8 8 901");
  EXPECT_EQ(terminal.Ask("pwd"), "/home/alice");
  // stty prints rows before columns. Opening /dev/tty works only if the terminal is the shell's
  // controlling one.
  EXPECT_EQ(terminal.Ask("stty size </dev/tty"), "40 120");
  EXPECT_EQ(terminal.Ask("stat -c '%U %G %a' $(tty)"), "alice mail 620");
  EXPECT_THAT(service->output(),
              HasSubstr(fmt::format("level=WARN msg=\"terminal opened\" user=alice uid=2000 "
                                    "shell={} pid={}\n",
                                    kProbe, terminal.pid())));
  // Ctrl-C becomes an interrupt only on a controlling terminal, and ends the probe only if the
  // signal is not ignored.
  terminal.Type("\x03");
  EXPECT_TRUE(terminal.EventuallyGone());
}

TEST_F(ConsoledTest, TheShellInheritsNothingOfTheService) {
  // An ignored signal, an environment variable and an open descriptor all survive exec, so the
  // daemon starts with all three and has to keep them from the shell.
  StartAllowing({}, {"sh", "-c", "trap '' HUP; SECRET=1 exec \"$@\" 7</etc/shadow", "sh"});
  // Open at the same time, so that a descriptor of another session would show up in the list
  // below.
  const Terminal other = Open({.User = "alice"});
  Terminal terminal = Open({.User = "alice"});

  const std::string environment = Must(ReadFile(terminal.Proc("environ")));
  // The list is exact, so SECRET would be noticed. The last, empty element comes from the NUL that
  // ends the final variable.
  EXPECT_THAT(Split(environment, '\0'),
              ElementsAre("HOME=/home/alice", "USER=alice", "LOGNAME=alice",
                          fmt::format("SHELL={}", kProbe),
                          "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                          "TERM=xterm-256color", ""));
  EXPECT_THAT(Must(ReadFile(terminal.Proc("status"))),
              HasSubstr("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));
  Words open_files;
  for (const auto& entry : std::filesystem::directory_iterator(terminal.Proc("fd"))) {
    open_files.push_back(std::filesystem::read_symlink(entry));
  }
  const std::string tty = terminal.Ask("tty");
  // Standard input, output and error, and the script that sh itself holds open while running it.
  EXPECT_THAT(open_files, UnorderedElementsAre(tty, tty, tty, kProbe));
}

TEST_F(ConsoledTest, ClosingTheMasterEndsThatShellAlone) {
  StartAllowing();
  // More than there are slots: a running shell holds none.
  std::vector<Terminal> terminals;
  for (int count = 0; count < 6; ++count) terminals.push_back(Open({.User = "alice"}));
  for (Terminal& terminal : terminals) {
    // From the second round on, this shows that closing the earlier terminals left the later ones
    // running.
    EXPECT_EQ(terminal.Ask("echo alive"), "alive");
    terminal.Close();
    EXPECT_TRUE(terminal.EventuallyGone());
  }
}

TEST_F(ConsoledTest, AShellThatCannotBeHandedOverIsKilled) {
  // A hang-up alone would not end this one.
  host->Write(kProbe, "#!/bin/sh\ntrap '' HUP\nexec sleep 100\n");
  StartAllowing();
  const UniqueFd connection = Must(DialUnix(Patiently(), kSocket));
  // Has to come before the request: with the reading side shut, the daemon's reply fails, whereas
  // a quick reply could otherwise still get through.
  shutdown(connection.get(), SHUT_RD);
  Must(WriteAll(Patiently(), connection.get(), "{\"user\":\"alice\"}\n"));
  ASSERT_TRUE(EventuallyLogs("level=ERROR msg=\"could not hand over the terminal\""));

  const std::string log = service->output();
  // No terminal arrives to read a greeting from, so the process id is taken from the log.
  const int shell = std::stoi(log.substr(log.find(" pid=") + std::strlen(" pid=")));
  EXPECT_TRUE(Eventually([&] { return !FileExists(fmt::format("/proc/{}", shell)); }));
}

TEST_F(ConsoledTest, RootNeedsNoGroupAndTheShellComesFromThePasswdFlag) {
  host->Write("/etc/passwd", "root:x:0:0:root::/bin/false\n");
  // The first line has too few fields and must be passed over; the second supplies the shell, and
  // the third must not override it. The /bin/false in /etc/passwd would be refused.
  StartAllowing({"-passwd", host->Write("/run/passwd", fmt::format("root:short\nroot::::::{}\n"
                                                                   "root::::::/bin/false\n",
                                                                   kProbe))});
  Terminal terminal = Open({.User = "root", .Columns = 120});
  EXPECT_EQ(terminal.Ask("id -u; pwd; echo $HOME"), "0 / /");
  // Columns came without rows, so no size is set at all.
  EXPECT_EQ(terminal.Ask("stty size"), "0 0");
}

TEST_F(ConsoledTest, NothingIsOpenedWithoutAllow) {
  Start("tormel-consoled");
  EXPECT_EQ(Refusal(R"({"user":"root"})"),
            R"({"ok":false,"reason":)"
            R"("this TORMEL does not open a terminal on the machine it runs on"})");
  // The caller gets a general reason, while the log names the flag.
  EXPECT_THAT(service->output(), HasSubstr("user=root detail=\"not started with -allow\""));
}

TEST_F(ConsoledTest, Refusals) {
  AddUser("bob", {"--shell", kProbe});
  AddAdmin("a", {"--shell", "/usr/sbin/nologin"});
  AddAdmin("b", {"--shell", "/bin/false"});
  AddAdmin("c", {"--shell", "/bin/sync"});
  AddAdmin("no-shell", {"--shell", ""});
  AddAdmin("lost-shell", {"--shell", "/nonexistent"});
  StartAllowing();

  const std::pair<const char*, const char*> cases[] = {
      {"", "user is required"},
      {"../alice", "user name contains a character no account can have"},
      {"-alice", "no account \"-alice\" on this host"},
      {"bob", "that account may not operate TORMEL on this host"},
      {"a", "account \"a\" is not allowed a session on this host"},
      {"b", "account \"b\" is not allowed a session on this host"},
      {"c", "account \"c\" is not allowed a session on this host"},
      {"no-shell", "account \"no-shell\" has no shell on this host"},
      {"lost-shell", "a terminal could not be opened"},
  };
  for (const auto& [user, reason] : cases) {
    // Allowed tells whether the service opens terminals at all, so it stays true when just the
    // account is refused.
    EXPECT_EQ(Refusal(json::Encode(Request{.User = user})),
              json::Encode(hostconsole::Response{.Reason = reason, .Allowed = true}));
  }
  // A name with impossible characters must not be copied into the log.
  EXPECT_THAT(service->output(), Not(HasSubstr("../alice")));
  EXPECT_THAT(service->output(), HasSubstr("level=ERROR msg=\"terminal failed\" user=lost-shell"));
}

TEST_F(ConsoledTest, ARequestMustBeCompleteWithinTheLimit) {
  StartAllowing();
  const std::string padding(4096, ' ');
  // In turn: a key the request does not have, so a caller cannot choose the shell; a number one
  // past the largest 16-bit value; and an object whose closing brace lies beyond the limit.
  for (const std::string& request :
       Words{R"({"user":"alice","shell":"/bin/sh"})", R"({"user":"alice","rows":65536})",
             R"({"user":"alice")" + padding + "}"}) {
    EXPECT_EQ(Refusal(request), R"({"ok":false,"reason":"malformed request"})");
  }
  // The same padding after the closing brace does no harm, as the object is complete before the
  // limit.
  Reply reply = Receive(Send(R"({"user":"alice"})" + padding));
  EXPECT_EQ(Terminal(std::move(reply.descriptors.at(0))).Ask("id -un"), "alice");
}

}  // namespace
}  // namespace tormel::test
