/*
 * Exercises SMTP::Send against two kinds of server. ScriptedServer plays canned replies from a
 * thread of its own and records the lines it receives, which suits refusals, odd replies and
 * silence. MailServer stands in where login, certificates and the message as received matter.
 * Tests of failures compare the error text, which names the step, and often also check what
 * reached the server.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "internal/mail/mail.h"
#include "internal/mail/test_server.h"
#include "pkg/base/fd.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::mail {
namespace {

using test::FailsWith;
using test::IsOk;
using test::Patiently;
using Replies = std::map<std::string, std::string>;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Without a Date, so rendering takes the current time.
Message Sample() {
  return {.From = "TORMEL <tormel@mail.test>", .To = "ops@example.org", .Subject = "TORMEL test",
          .Body = "hello"};
}

Config ServerAt(std::string host, int port, std::string security) {
  return {.Host = std::move(host), .Port = port, .Security = std::move(security),
          .From = "TORMEL <tormel@mail.test>"};
}

// A server that plays fixed replies, by command verb, on one address of the loopback network.
class ScriptedServer {
 public:
  // Replies by upper-case verb; "." is the reply to the end of the message.
  using Replies = std::map<std::string, std::string>;

  explicit ScriptedServer(Replies replies, std::string address = "127.0.0.1",
                          bool silent = false)
      : replies_(std::move(replies)), silent_(silent) {
    const Replies defaults = {{"GREETING", "220 scripted ready"},
                              {"EHLO", "250-scripted\r\n250 8BITMIME"},
                              {"HELO", "250 scripted"},
                              {"MAIL", "250 ok"},
                              {"RCPT", "250 ok"},
                              {"DATA", "354 go on"},
                              {".", "250 queued"},
                              {"QUIT", "221 bye"}};
    // emplace leaves an existing key alone, so the replies a test passes in win over the defaults.
    for (const auto& [verb, reply] : defaults) replies_.emplace(verb, reply);
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the system choose a free port; getsockname below reads back which one it was.
    sockaddr_in bound{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}};
    inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
        listen(listener_.get(), 4) != 0) {
      throw std::runtime_error("listening for the scripted server");
    }
    socklen_t length = sizeof bound;
    getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    port_ = ntohs(bound.sin_port);
    // Started last, when the port and replies are in place. replies_ does not change afterwards,
    // so the thread reads it without the lock.
    thread_ = std::thread([this] { Serve(); });
  }

  ~ScriptedServer() {
    // Readable sees the flag after at most one poll interval, so the join returns even if no
    // client ever connected.
    stop_ = true;
    thread_.join();
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  // Every line the client sent, the message's lines included.
  std::vector<std::string> lines() const {
    // The server thread may still be appending, hence a copy made under the lock.
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> verbs() const {
    std::vector<std::string> verbs;
    // Lines of the message are cut in the same way, so a successful delivery also yields words
    // such as "Date:" and ".".
    for (const std::string& line : lines()) verbs.push_back(line.substr(0, line.find(' ')));
    return verbs;
  }

 private:
  // Waits for readability while the test lasts.
  bool Readable(int fd) const {
    pollfd wanted{fd, POLLIN, 0};
    while (!stop_) {
      // The short timeout of 20 ms lets the loop look at stop_ regularly. A result above zero can
      // also mean a hang-up, which the following recv reports.
      if (poll(&wanted, 1, 20) > 0) return true;
    }
    return false;
  }

  void Send(int fd, const std::string& reply) const {
    const std::string text = reply + "\r\n";
    // MSG_NOSIGNAL keeps a client that has already gone from ending the test process with SIGPIPE.
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) < 0) return;
  }

  void Serve() {
    // Takes a single connection and then ends, so a test that needs a second one needs a second
    // server.
    if (!Readable(listener_.get())) return;
    UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ++connections_;
    if (silent_) {
      // Reads and drops input without even a greeting, until the client closes or the test ends.
      while (Readable(connection.get())) {
        char scratch[512];
        if (recv(connection.get(), scratch, sizeof scratch, 0) <= 0) return;
      }
      return;
    }
    Send(connection.get(), replies_.at("GREETING"));
    std::string buffered;
    bool in_data = false;
    while (Readable(connection.get())) {
      char chunk[4096];
      const ssize_t got = recv(connection.get(), chunk, sizeof chunk, 0);
      if (got <= 0) return;
      buffered.append(chunk, static_cast<size_t>(got));
      // A read may bring several lines or part of one; an unfinished line waits in buffered for
      // the next read.
      for (size_t end; (end = buffered.find("\r\n")) != std::string::npos;) {
        const std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 2);
        {
          // Recorded before the reply goes out, so a client that has its answer can rely on the
          // line being in lines().
          std::lock_guard lock(mutex_);
          lines_.push_back(line);
        }
        // A command is cut at the first blank or colon. Within the message the whole line is kept,
        // so that a lone "." finds the reply to the end of the message.
        std::string verb = in_data ? line : line.substr(0, line.find_first_of(" :"));
        if (in_data) {
          if (line != ".") continue;
          in_data = false;
        }
        for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        auto found = replies_.find(verb);
        // Verbs without a script entry, such as STARTTLS by default, are refused with 502.
        const std::string reply = found == replies_.end() ? "502 not here" : found->second;
        Send(connection.get(), reply);
        // A refused DATA, as with "554 no", leaves the server reading commands.
        if (verb == "DATA" && reply.starts_with("354")) in_data = true;
        if (verb == "QUIT") return;
      }
    }
  }

  Replies replies_;
  bool silent_;
  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_ = false;
  std::atomic<int> connections_ = 0;
  // Guards lines_, which the server thread fills while the test reads.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

TEST(SMTP, RefusesBeforeConnecting) {
  // Listens although no case should reach it, so that the count at the end can prove it.
  ScriptedServer server(Replies{});
  const Config good = ServerAt("127.0.0.1", server.port(), "none");
  Config no_host = good;
  no_host.Host = "";
  Config no_port = good;
  no_port.Port = 0;
  Config no_sender = good;
  no_sender.From = "";
  // The security words are compared exactly, so capitals are an unknown value.
  Config capitals = good;
  capitals.Security = "TLS";
  Message line_break = Sample();
  line_break.Subject = "two\nlines";
  const struct {
    Config config;
    Message message;
    std::string error;
  } cases[] = {
      {no_host, Sample(), "mail is not configured"},
      {no_port, Sample(), "mail is not configured"},
      {no_sender, Sample(), "mail is not configured"},
      {capitals, Sample(), "unknown connection security \"TLS\""},
      {good, line_break, "the subject contains a line break"},
  };
  for (const auto& each : cases) {
    EXPECT_THAT(SMTP{}.Send(Patiently(), each.config, each.message), FailsWith(each.error));
  }
  EXPECT_EQ(server.connections(), 0);
}

// The refused recipient shows how a reply of several lines is joined: its two texts appear after a
// single 550, parted by "; ". In the last case "220 go ahead" and "250 injected" go out in one
// write, so the second line is meant to be waiting in the client's buffer when StartTLS begins.
TEST(SMTP, EachStepNamesItsFailure) {
  const struct {
    std::string name;
    ScriptedServer::Replies replies;
    std::string security;
    std::string user;
    std::string error;  // Without the server address that leads some of them.
    // Left empty where the order of commands is not checked.
    std::vector<std::string> verbs;
  } cases[] = {
      {"no STARTTLS", {}, "starttls", "", " does not offer STARTTLS; choose implicit TLS or no encryption",
       {"EHLO"}},
      {"no AUTH", {}, "none", "mailer", " does not offer authentication, but a user name is set",
       {"EHLO"}},
      {"refused sender", {{"MAIL", "553 5.1.8 sender refused"}}, "none", "",
       "MAIL FROM: 553 5.1.8 sender refused", {"EHLO", "MAIL"}},
      {"refused recipient", {{"RCPT", "550-5.1.1 no such user\r\n550 5.1.1 try again"}}, "none",
       "", "RCPT TO: 550 5.1.1 no such user; 5.1.1 try again", {"EHLO", "MAIL", "RCPT"}},
      {"refused data", {{"DATA", "554 no"}}, "none", "", "DATA: 554 no",
       {"EHLO", "MAIL", "RCPT", "DATA"}},
      {"refused message", {{".", "552 too big"}}, "none", "", "sending the message: 552 too big",
       {}},
      {"failing QUIT", {{"QUIT", "421 going away"}}, "none", "", "QUIT: 421 going away", {}},
      {"EHLO refused", {{"EHLO", "500 what"}}, "none", "", "",
       {"EHLO", "HELO", "MAIL", "RCPT", "DATA"}},
      {"commands slipped in before the handshake",
       {{"EHLO", "250-scripted\r\n250 STARTTLS"}, {"STARTTLS", "220 go ahead\r\n250 injected"}},
       "starttls", "", "STARTTLS with {}: the server sent data ahead of the TLS handshake",
       {"EHLO", "STARTTLS"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    ScriptedServer server(each.replies);
    Config config = ServerAt("127.0.0.1", server.port(), each.security);
    config.Username = each.user;
    // Set in all cases; the user name alone decides whether a login is attempted.
    config.Password = "secret";
    const Status sent = SMTP{}.Send(Patiently(), config, Sample());
    // The expected text takes four forms: empty for a delivery, with "{}" where the address
    // belongs, with a leading blank when the address comes first, and otherwise the complete
    // error.
    if (each.error.empty()) {
      EXPECT_THAT(sent, IsOk());
    } else if (each.error.find("{}") != std::string::npos) {
      EXPECT_THAT(sent, FailsWith(fmt::format(fmt::runtime(each.error),
                                              fmt::format("127.0.0.1:{}", server.port()))));
    } else if (each.error.starts_with(' ')) {
      EXPECT_THAT(sent, FailsWith(fmt::format("127.0.0.1:{}{}", server.port(), each.error)));
    } else {
      EXPECT_THAT(sent, FailsWith(each.error));
    }
    if (!each.verbs.empty()) {
      std::vector<std::string> verbs = server.verbs();
      // Drops what follows the expected commands. A delivered message would otherwise add its own
      // lines to the list.
      verbs.resize(std::min(verbs.size(), each.verbs.size()));
      EXPECT_EQ(verbs, each.verbs);
    }
    // Holds even for the case with a user name, because its server does not offer AUTH.
    EXPECT_THAT(server.verbs(), Not(Contains("AUTH")));
  }
}

TEST(SMTP, MailFromCarriesTheBareAddressAndOfferedParameters) {
  ScriptedServer server(Replies{{"EHLO", "250-scripted\r\n250-8BITMIME\r\n250 SMTPUTF8"}});
  ASSERT_THAT(SMTP{}.Send(Patiently(), ServerAt("127.0.0.1", server.port(), "none"), Sample()),
              IsOk());
  // The display name stays out of the envelope, and both parameters appear because the EHLO reply
  // lists them.
  EXPECT_THAT(server.lines(), Contains("MAIL FROM:<tormel@mail.test> BODY=8BITMIME SMTPUTF8"));
  EXPECT_THAT(server.lines(), Contains("RCPT TO:<ops@example.org>"));
  EXPECT_THAT(server.lines(), Contains("EHLO localhost"));
}

TEST(SMTP, CredentialsNeverCrossAPlainConnectionToAnotherHost) {
  ScriptedServer server(Replies{{"EHLO", "250-scripted\r\n250 AUTH PLAIN"}, {"AUTH", "235 ok"}},
                        "127.0.0.2");
  Config config = ServerAt("127.0.0.2", server.port(), "none");
  config.Username = "mailer";
  config.Password = "secret";
  EXPECT_THAT(SMTP{}.Send(Patiently(), config, Sample()),
              FailsWith(fmt::format("authenticating to 127.0.0.2:{}: unencrypted connection",
                                    server.port())));
  EXPECT_THAT(server.verbs(), Not(Contains("AUTH")));
}

TEST(SMTP, ASilentServerEndsWithinTheLimit) {
  ScriptedServer server(Replies{}, "127.0.0.1", true);
  const auto started = std::chrono::steady_clock::now();
  SMTP quick;
  // Far below the default of 30 s, so the test shows that the field is used.
  quick.Timeout = 300ms;
  const Status sent = quick.Send(Patiently(), ServerAt("127.0.0.1", server.port(), "none"), Sample());
  EXPECT_THAT(sent, FailsWith(fmt::format("greeting from 127.0.0.1:{}: context deadline exceeded",
                                          server.port())));
  // Generous toward a slow machine, yet shorter than the default limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  // The caller's own end counts as well.
  ScriptedServer again(Replies{}, "127.0.0.1", true);
  CancelSource caller;
  // Cancels from another thread while Send waits for the greeting, with the default limit still
  // far off. This takes the path through the stop callback.
  std::thread cancel([&] {
    std::this_thread::sleep_for(200ms);
    caller.Cancel();
  });
  EXPECT_THAT(SMTP{}.Send(caller.context(), ServerAt("127.0.0.1", again.port(), "none"), Sample()),
              FailsWith(HasSubstr("context canceled")));
  // A std::thread that is destroyed while joinable ends the process.
  cancel.join();
}

TEST(SMTP, IPv6AddressesAreBracketed) {
  // No server is expected on port 1. The reason for the failure depends on the machine, so only
  // the part with the bracketed address is compared.
  const Status sent = SMTP{}.Send(Patiently(), ServerAt("::1", 1, "none"), Sample());
  EXPECT_THAT(sent, FailsWith(StartsWith("connecting to [::1]:1: ")));
}

// The server's record file is read while the server appends to it: a record caught halfway waits
// for the next read instead of failing to parse.
TEST(MailServerRecords, OnlyWholeLinesAreRead) {
  // The line end makes a record count: in the fourth text {"n":2} is complete but has none, so the
  // result is {1}. The empty line in the last text is passed over.
  const struct {
    std::string_view text;
    std::vector<int> numbers;
  } cases[] = {
      {"", {}},
      {"{\"n\":1}\n", {1}},
      {"{\"n\":1}\n{\"n\":", {1}},
      {"{\"n\":1}\n{\"n\":2}", {1}},
      {"{\"n\":1}\n\n{\"n\":2}\n", {1, 2}},
  };
  for (const auto& each : cases) {
    std::vector<int> numbers;
    for (const json::Value& record : WholeRecords(each.text)) numbers.push_back(record["n"]);
    EXPECT_EQ(numbers, each.numbers) << each.text;
  }
}

TEST(SMTP, DeliversToARealServerInPlainText) {
  MailServer server({.security = "none", .user = "mailer", .password = "s3cret pass"});
  Message message = Sample();
  message.From = "Zoë Ärger <zoe@mail.test>";
  message.Subject = "Grüße";
  // Mixes LF with CR LF and has lines that start with dots. On the wire ".hidden" becomes
  // "..hidden" and "..two" becomes "...two"; the server takes one dot off each.
  message.Body = "first\n.hidden\n..two\r\nlast";
  Config config = ServerAt("127.0.0.1", server.port(), "none");
  config.From = message.From;
  config.Username = "mailer";
  config.Password = "s3cret pass";
  ASSERT_THAT(SMTP{}.Send(Patiently(), config, message), IsOk()) << server.output();
  const json::Value got = server.WaitForMessage(1);
  EXPECT_EQ(got["mail_from"], "zoe@mail.test");
  EXPECT_EQ(got["rcpt_tos"], json::Value::array({"ops@example.org"}));
  EXPECT_EQ(got["auth"], "mailer");
  // The name travels as an encoded word and has to come back as it was written.
  EXPECT_EQ(got["from_name"], "Zoë Ärger");
  EXPECT_EQ(got["from_addr"], "zoe@mail.test");
  EXPECT_EQ(got["to_addr"], "ops@example.org");
  EXPECT_EQ(got["headers"]["Subject"], "Grüße");
  EXPECT_THAT(got["headers"]["Content-Type"].get<std::string>(), HasSubstr("text/plain"));
  // Each dot is back as it was, and the last line has gained the line end it lacked.
  EXPECT_EQ(got["body"], "first\r\n.hidden\r\n..two\r\nlast\r\n");
  const std::string raw = got["raw"].get<std::string>();
  // Looks at the bytes as received, where a line end that was not converted would show up as an LF
  // without a CR.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\n') {
      EXPECT_TRUE(i > 0 && raw[i - 1] == '\r') << "a bare LF at " << i;
    }
  }
  EXPECT_THAT(got["mail_options"], Contains("BODY=8BITMIME"));
  EXPECT_THAT(got["mail_options"], Contains("SMTPUTF8"));
}

TEST(SMTP, WrongCredentialsAreRefused) {
  MailServer server({.security = "none", .user = "mailer", .password = "right"});
  // "localhost" passes IsLocalHost, so the credentials are sent without TLS and the refusal, with
  // code 535, comes from the server.
  Config config = ServerAt("localhost", server.port(), "none");
  config.Username = "mailer";
  config.Password = "wrong";
  EXPECT_THAT(SMTP{}.Send(Patiently(), config, Sample()),
              FailsWith(StartsWith(fmt::format("authenticating to localhost:{}: 535 ",
                                               server.port()))));
  EXPECT_THAT(server.Messages(), IsEmpty());
}

TEST(SMTP, TLSIsVerifiedAgainstTheServersName) {
  MailServer starttls({.security = "starttls", .user = "mailer", .password = "pw"});
  MailServer implicit({.security = "tls"});
  // Its certificate is trusted in the case below but names another host, so the name check alone
  // has to fail.
  MailServer misnamed({.security = "tls", .certificate_names = "DNS:elsewhere.test"});
  const struct {
    std::string name;
    const MailServer* server;
    std::string host;
    std::string security;
    // If false, RootCAs stays empty and the host's usual roots apply, which do not include the
    // test certificate.
    bool trusted;
    std::string error;  // Empty: delivered.
  } cases[] = {
      {"STARTTLS with authentication", &starttls, "127.0.0.1", "starttls", true, ""},
      {"STARTTLS, not trusted", &starttls, "127.0.0.1", "starttls", false,
       "STARTTLS with 127.0.0.1:{}: certificate verify failed"},
      {"plain to a server that offers AUTH only after STARTTLS", &starttls, "127.0.0.1", "none",
       true, "127.0.0.1:{} does not offer authentication, but a user name is set"},
      {"implicit TLS by name", &implicit, "localhost", "tls", true, ""},
      {"implicit TLS, not trusted", &implicit, "localhost", "tls", false,
       "connecting to localhost:{}: certificate verify failed"},
      {"implicit TLS, another name", &misnamed, "localhost", "tls", true,
       "connecting to localhost:{}: certificate verify failed"},
  };
  // The cases use both a numeric address and a name, so both ways of checking the certificate in
  // StartTLS are taken.
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    Config config = ServerAt(each.host, each.server->port(), each.security);
    if (each.server == &starttls) {
      config.Username = "mailer";
      config.Password = "pw";
    }
    SMTP sender;
    if (each.trusted) sender.RootCAs = each.server->certificate();
    // Several cases share a server, so messages are counted from here and not from zero.
    const size_t before = each.server->Messages().size();
    const Status sent = sender.Send(Patiently(), config, Sample());
    if (each.error.empty()) {
      EXPECT_THAT(sent, IsOk()) << each.server->output();
      const json::Value got = each.server->WaitForMessage(before + 1);
      EXPECT_EQ(got["to_addr"], "ops@example.org");
    } else {
      // Compares a part only, since the TLS library may add details of its own after the text.
      EXPECT_THAT(sent, FailsWith(HasSubstr(fmt::format(fmt::runtime(each.error),
                                                        each.server->port()))));
      // A failed handshake or a missing AUTH has to stop the delivery before a message gets
      // through.
      EXPECT_EQ(each.server->Messages().size(), before);
    }
  }
}

}  // namespace
}  // namespace tormel::mail
