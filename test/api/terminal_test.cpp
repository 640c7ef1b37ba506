// The host terminal's endpoints over a stand-in terminal service.

#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "internal/api/stream_hub.h"
#include "internal/store/audit_log.h"
#include "internal/store/credential_store.h"
#include "internal/store/node_store.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"
#include "test/api/stream_fixture.h"
#include "test/support/expect.h"

namespace tormel::api {
namespace {

using test::Eventually;
using test::Must;
using test::Patiently;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Calls the terminal endpoints as a signed-in user, with a stub in place of the terminal service
// and a clock moved by hand. Requests made with Call go straight to the handler, while WebSocket
// clients need the real server that Serve starts. The offset and the opener are declared before
// the node so that they outlive the server using them.
class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    node.api_config.ConsoleOpener = opener;
    node.api_config.Now = [this] { return start + Duration(offset.load()); };
    node.RestartServer();
    session = node.SignIn("alice");
  }

  std::string Path(std::string_view tail = "") const {
    return fmt::format("/api/v1/nodes/{}/console{}", node.node.ID, tail);
  }

  // As alice, from `peer`.
  http::Recorder Call(const std::string& method, const std::string& target, std::string body = "",
                      const std::string& peer = APINode::kPeer, APINode::Headers headers = {}) {
    // Built by hand and passed to the handler without a socket, which is what lets a test choose
    // the peer address. Tickets are bound to that address.
    http::Request request(method, target);
    request.headers().Set("Host", node.api_config.Addr);
    request.headers().Set("Cookie", std::string(kSessionCookie) + "=" + session);
    request.SetPeer(peer);
    // An empty body sends no Content-Length at all, the case in which the terminal's size is left
    // to the kernel.
    if (!body.empty()) {
      request.headers().Set("Content-Type", "application/json");
      request.headers().Set("Content-Length", std::to_string(body.size()));
      request.SetBody(std::move(body));
    }
    // Set last, so a caller's header replaces the default of the same name.
    for (const auto& [name, value] : headers) request.headers().Set(name, value);
    http::Recorder response;
    node.server->Handler()(response, request);
    return response;
  }

  // Each ticket opens one more terminal on the stub, so the n-th ticket of a test belongs to
  // Closed(n - 1) and shell(n - 1).
  std::string OpenTicket(std::string body = "") {
    const http::Recorder answer = Call("POST", Path(), std::move(body));
    EXPECT_EQ(answer.status(), 201) << answer.body();
    return APINode::Parse(answer)["ticket"].get<std::string>();
  }

  std::vector<std::string> Audited() {
    std::vector<std::string> lines;
    for (const store::AuditEvent& event :
         Must(store::AuditLog(*node.database).ListAudit(node.ctx, node.node.ID, 100))) {
      if (event.Action != "node-console") continue;
      // The log lists the newest event first; inserting at the front turns that round, so back()
      // is the latest. Other actions are left out, such as those from the node's setup.
      lines.insert(lines.begin(), fmt::format("{} {} {}: {}", event.Actor, event.SubjectKind,
                                              event.Outcome, event.Detail));
    }
    return lines;
  }

  void Advance(Duration by) { offset += by.count(); }

  const Time start = Time::Now();
  std::atomic<int64_t> offset{0};
  std::shared_ptr<StubOpener> opener = std::make_shared<StubOpener>();
  APINode node;
  std::string session;
};

TEST_F(TerminalTest, OpensForAPersonSignedInWithAHostAccount) {
  const http::Recorder opened = Call("POST", Path(), R"({"columns":100,"rows":30})");
  ASSERT_EQ(opened.status(), 201) << opened.body();
  const json::Value reply = APINode::Parse(opened);
  EXPECT_THAT(reply["ticket"].get<std::string>(), MatchesRegex("[A-Za-z0-9_-]{32}"));
  EXPECT_EQ(reply["user"], "alice");
  // The clock stands still unless a test advances it, so the ticket's 30 seconds can be compared
  // exactly.
  EXPECT_EQ(reply["expires"], (start + 30s).Format());
  // Without a body, and without a length, the kernel keeps its window size.
  EXPECT_EQ(Call("POST", Path()).status(), 201);
  ASSERT_EQ(opener->calls().size(), 2u);
  EXPECT_EQ(opener->calls()[0].columns, 100);
  EXPECT_EQ(opener->calls()[0].rows, 30);
  EXPECT_EQ(opener->calls()[1].columns, 0);
  EXPECT_THAT(Audited(), ElementsAre("alice@127.0.0.1 session success: a terminal was opened on "
                                     "this host as alice",
                                     "alice@127.0.0.1 session success: a terminal was opened on "
                                     "this host as alice"));
  // A field the request does not know is an error, so a caller cannot pick the shell.
  EXPECT_EQ(Call("POST", Path(), R"({"shell":"/bin/sh"})").status(), 400);
}

TEST_F(TerminalTest, RefusesWhatIsNotAPersonOrCannotBeAsked) {
  const std::string token = Must(store::CredentialStore(*node.database).NewAPIToken(node.ctx));
  const http::Recorder by_token =
      node.Call("POST", Path(), "", {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(by_token.status(), 403);
  EXPECT_EQ(APINode::Parse(by_token)["code"], "refused");
  EXPECT_EQ(APINode::Parse(by_token)["message"],
            "a terminal is opened by a person signed in with a host account, not by a token");
  // A token is turned away without an audit entry, unlike the refusal by the terminal service
  // below, which leaves one.
  EXPECT_THAT(Audited(), IsEmpty());

  opener->refusal = "that account may not operate TORMEL on this host";
  const http::Recorder refused = Call("POST", Path());
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(APINode::Parse(refused)["message"], opener->refusal);
  EXPECT_THAT(Audited(), ElementsAre("alice@127.0.0.1 session refused: " + opener->refusal));

  // The opener is taken from the configuration when the server starts, so removing it needs a
  // restart.
  node.api_config.ConsoleOpener = nullptr;
  node.RestartServer();
  const http::Recorder absent = Call("POST", Path());
  EXPECT_EQ(absent.status(), 503);
  EXPECT_EQ(APINode::Parse(absent)["message"],
            "this installation cannot open a terminal on the machine it runs on");
}

// A stand-in service that agrees and sends two descriptors.
TEST_F(TerminalTest, AServiceThatCannotBeAskedOrSendsTwoTerminals) {
  // Uses the real socket client with a path nobody listens on, so the connection itself fails.
  // That is a 503, against the 500 below for a service that answers wrongly.
  node.api_config.ConsoleOpener =
      std::make_shared<hostconsole::Socket>(node.dir.Path("missing.sock"));
  node.RestartServer();
  const http::Recorder missing = Call("POST", Path());
  EXPECT_EQ(missing.status(), 503);
  EXPECT_THAT(APINode::Parse(missing)["message"].get<std::string>(),
              StartsWith("the terminal service on this host could not be asked: "));

  const std::string path = node.dir.Path("two.sock");
  // Listening before the thread starts means a connection made before Accept simply waits in the
  // queue.
  const UniqueFd listener = Must(ListenUnix(path));
  int first[2], second[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, first), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, second), 0);
  const UniqueFd kept_first(first[1]), kept_second(second[1]);
  std::thread service([&] {
    const UniqueFd connection = Must(Accept(Patiently(), listener.get()));
    // Takes the request off the connection before answering; its content does not matter to this
    // service.
    Must(ReadOnlyLine(Patiently(), connection.get(), 4096));
    const std::string reply = "{\"ok\":true,\"shell\":\"/bin/sh\",\"allowed\":true}\n";
    iovec data{const_cast<char*>(reply.data()), reply.size()};
    // CMSG_SPACE includes the padding after the data and sizes the buffer, while CMSG_LEN below
    // leaves it out and is the length the header needs. The alignment lets the buffer be used as a
    // cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{.msg_iov = &data, .msg_iovlen = 1, .msg_control = control,
                   .msg_controllen = sizeof control};
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    *part = {.cmsg_len = CMSG_LEN(2 * sizeof(int)), .cmsg_level = SOL_SOCKET, .cmsg_type = SCM_RIGHTS};
    const int passed[] = {first[0], second[0]};
    // Copied with memcpy because CMSG_DATA need not be aligned for an int.
    std::memcpy(CMSG_DATA(part), passed, sizeof passed);
    EXPECT_GT(sendmsg(connection.get(), &message, MSG_NOSIGNAL), 0);
    // The message carries its own references to both sockets, so the local copies can go. Left
    // open, they would hide from the kept ends whether the server closed what it received.
    close(first[0]);
    close(second[0]);
  });
  node.api_config.ConsoleOpener = std::make_shared<hostconsole::Socket>(path);
  node.RestartServer();
  const http::Recorder two = Call("POST", Path());
  // Joined before the checks, so the thread's own copies are closed by the time the kept ends are
  // read.
  service.join();
  EXPECT_EQ(two.status(), 500);
  EXPECT_EQ(APINode::Parse(two)["code"], "failed");
  // Both stray terminals were closed: their other ends see the end.
  for (const UniqueFd* kept : {&kept_first, &kept_second}) {
    char byte;
    // 0 means the other end is closed. A socket still open would give -1 at once because of
    // MSG_DONTWAIT, so a leaked terminal fails the test instead of hanging it.
    EXPECT_EQ(recv(kept->get(), &byte, 1, MSG_DONTWAIT), 0);
  }
  EXPECT_THAT(Audited(), ElementsAre(HasSubstr("session failure: the terminal service is unavailable"),
                                     "alice@127.0.0.1 session failure: the helper agreed to open a "
                                     "terminal and did not send one"));
}

TEST_F(TerminalTest, ATicketIsTakenOnceByWhomItWasIssuedToInTime) {
  const std::string attach = Path("/attach?ticket=");
  EXPECT_EQ(APINode::Parse(Call("GET", attach + "nothing"))["code"], "no_ticket");

  // Another client address of the same account spends it.
  const std::string stolen = OpenTicket();
  // Same session cookie, different peer address: the account alone is not enough to use a ticket.
  const http::Recorder elsewhere = Call("GET", attach + stolen, "", "127.0.0.2:40000");
  EXPECT_EQ(elsewhere.status(), 403);
  EXPECT_EQ(APINode::Parse(elsewhere)["message"], "that terminal is not yours");
  EXPECT_TRUE(opener->Closed(0));
  // The failed attempt used the ticket up, so even its rightful holder now finds nothing.
  EXPECT_EQ(Call("GET", attach + stolen).status(), 404);
  EXPECT_THAT(Audited().back(), "alice@127.0.0.2 session refused: a terminal ticket was presented "
                                "by somebody it was not issued to");

  // For another Node of this host.
  domain::Node other = node.node;
  // The copy gets its own ID and name and drops the UUID, pools and networks, so it shares none of
  // them with the Node it came from.
  other.ID = "qnod-0000000000000009";
  other.UUID.clear();
  other.Name = "other";
  other.StoragePools.clear();
  other.ExternalNetworks.clear();
  other.InternalNetworks.clear();
  Must(store::NodeStore(*node.database).PutNode(node.ctx, other));
  const std::string misdirected = OpenTicket();
  // Account and address are right this time and only the Node in the path differs, which also
  // costs the ticket its terminal.
  EXPECT_EQ(Call("GET", fmt::format("/api/v1/nodes/{}/console/attach?ticket={}", other.ID,
                                    misdirected))
                .status(),
            403);
  EXPECT_TRUE(opener->Closed(1));

  const std::string late = OpenTicket();
  // One second past the ticket's 30.
  Advance(31s);
  const http::Recorder expired = Call("GET", attach + late);
  EXPECT_EQ(expired.status(), 410);
  EXPECT_EQ(APINode::Parse(expired)["message"], "that terminal was not collected in time");
  EXPECT_TRUE(opener->Closed(2));
  // The requests are logged by path, but the ticket in the query must stay out of the log.
  EXPECT_THAT(node.log.text(), AllOf(HasSubstr("path=/api/v1/nodes/"), Not(HasSubstr(late)),
                                     Not(HasSubstr(stolen))));
}

TEST_F(TerminalTest, AnUncollectedTicketsTerminalClosesAtTheNextSweep) {
  const std::string ticket = OpenTicket();
  // A sweep at age zero must leave a fresh ticket alone.
  node.server->streams().Sweep(node.ctx);
  EXPECT_FALSE(opener->Closed(0));
  // The server sweeps on a timer of its own.
  node.Serve();
  Advance(31s);
  // No request presents the ticket here, so only the server's own sweep can have closed the
  // terminal.
  EXPECT_TRUE(Eventually([&] { return opener->Closed(0); }));
  // Once swept the ticket is unknown, hence 404 and not the 410 of an expired one that is still
  // held.
  EXPECT_EQ(Call("GET", Path("/attach?ticket=") + ticket).status(), 404);
}

TEST_F(TerminalTest, PumpsBothWaysAndEndsWithTheShellOrAnOversizedMessage) {
  const std::string url = "ws" + node.Serve().substr(4);
  const APINode::Headers cookie = {{"Cookie", std::string(kSessionCookie) + "=" + session}};
  const json::Value headers = {{"Cookie", std::string(kSessionCookie) + "=" + session}};

  // The ticket is opened while the arguments are built, so shell(0) exists as soon as the client
  // does. 1 << 20 bytes (1048576) is the largest message accepted, and one byte more ends the
  // session with 1009.
  WebSocketClient client(node, url + Path("/attach?ticket=") + OpenTicket(),
                         Plan({{"send", "hello"},
                               {"until", "world"},
                               {"send_size", 1 << 20},
                               {"until", "got it"},
                               {"send_size", (1 << 20) + 1},
                               {"drain"}},
                              headers));
  const int shell = opener->shell(0);
  std::string typed;
  while (typed.size() < 5) {
    char buffer[16];
    const size_t n = Must(ReadSome(Patiently(), shell, buffer));
    // A read of 0 bytes means the terminal has ended; without this check the loop would spin for
    // ever.
    ASSERT_GT(n, 0u);
    typed.append(buffer, n);
  }
  EXPECT_EQ(typed, "hello");
  Must(WriteAll(Patiently(), shell, "world"));
  size_t got = 0;
  while (got < (1u << 20)) {
    char buffer[65536];
    const size_t n = Must(ReadSome(Patiently(), shell, buffer));
    ASSERT_GT(n, 0u);
    got += n;
  }
  // Sent only after the whole first message was read. The client waits for it before sending the
  // oversized one, so none of that can be mixed into the count.
  Must(WriteAll(Patiently(), shell, "got it"));
  const ClientLog log = client.Finish();
  EXPECT_EQ(log.CloseCode(), 1009);
  // Polled, since the client may see the close before the server has let go of the terminal.
  EXPECT_TRUE(Eventually([&] { return opener->Closed(0); }));
  EXPECT_EQ(got, 1u << 20);

  // The shell's end closes the session normally.
  WebSocketClient second(node, url + Path("/attach?ticket=") + OpenTicket(),
                         Plan({{"until", "bye"}, {"drain"}}, headers));
  // The client may not be attached yet; the bytes wait in the socket until the server reads them.
  Must(WriteAll(Patiently(), opener->shell(1), "bye"));
  // Shut down and not closed, because the stub still owns the descriptor. The server reads "bye"
  // first and then the end, which it turns into a normal close with 1000.
  ASSERT_EQ(shutdown(opener->shell(1), SHUT_RDWR), 0);
  EXPECT_EQ(second.Finish().CloseCode(), 1000);
  EXPECT_THAT(node.log.text(),
              AllOf(HasSubstr("level=WARN msg=\"node console attached\" node=" + node.node.ID +
                              " user=alice@127.0.0.1 from=127.0.0.1"),
                    HasSubstr("msg=\"node console detached\"")));
}

}  // namespace
}  // namespace tormel::api
