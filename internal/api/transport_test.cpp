// The server on real loopback sockets, checked with curl, openssl and Python's websockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "internal/api/server.h"
#include "internal/http/event_stream.h"
#include "internal/http/websocket.h"
#include "pkg/base/text.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using test::Must;

// A server on an ephemeral loopback port; test routes stand in the console's place.
class Serving {
 public:
  explicit Serving(Config config, http::Handler routes) {
    config.UI = std::move(routes);
    config.Log = log_.logger();
    UniqueFd listener = Must(ListenTCP("127.0.0.1:0"));
    port_ = PortOf(listener.get());
    server_ = Must(Server::New(nullptr, nullptr, std::move(config)));
    thread_ = std::thread([this, fd = std::make_shared<UniqueFd>(std::move(listener))] {
      served_ = server_->Serve(cancel_.context(), std::move(*fd));
      returned_ = true;
    });
  }
  ~Serving() {
    cancel_.Cancel();
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }
  std::string Url(std::string_view scheme, std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", scheme, port_, path);
  }
  std::string log() const { return log_.text(); }

  Status Stop() {
    cancel_.Cancel();
    if (thread_.joinable()) thread_.join();
    return served_;
  }
  bool returned() const { return returned_; }

 private:
  test::CapturedLog log_;
  uint16_t port_ = 0;
  std::unique_ptr<Server> server_;
  CancelSource cancel_;
  std::thread thread_;
  Status served_;
  std::atomic<bool> returned_ = false;
};

UniqueFd Connect(uint16_t port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  return fd;
}

// Whether the server closes the connection within `patience`, reading and dropping what it sends.
bool ClosedWithin(int fd, Duration patience) {
  const auto deadline = Context::Clock::now() + patience;
  char buffer[4096];
  while (Context::Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return true;
  }
  return false;
}

// How long after `since` the server closed the connection, if it did so within `patience`. A
// lower bound on how long the server kept it open, however late this thread got to look.
std::optional<Duration> ClosedAfter(int fd, Context::Clock::time_point since, Duration patience) {
  if (!ClosedWithin(fd, patience)) return std::nullopt;
  return Context::Clock::now() - since;
}

CommandOutput Tool(std::vector<std::string> argv, std::string_view input = {}) {
  return Must(RunCommand(test::Patiently(), test::ToolCommand(std::move(argv)), input));
}

// A self-signed certificate for 127.0.0.1 and localhost.
struct Certificate {
  explicit Certificate(const test::TempDir& dir)
      : cert(dir.Path("cert.pem")), key(dir.Path("key.pem")) {
    test::RunTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                   "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                   "-keyout", key, "-out", cert});
  }
  std::string cert;
  std::string key;
};

void Hello(http::ResponseWriter& response, http::Request& request) {
  http::ReplyText(response, 200, fmt::format("hello over {}\n", request.tls() ? "tls" : "plain"));
}

TEST(TransportTest, OnePortServesTLSAndRedirectsPlainHTTP) {
  test::TempDir dir;
  Certificate certificate(dir);
  Config config;
  config.TLSCert = certificate.cert;
  config.TLSKey = certificate.key;
  Serving serving(config, Hello);

  CommandOutput tls =
      Tool({"curl", "-sS", "--cacert", certificate.cert, serving.Url("https", "/x")});
  EXPECT_EQ(tls.out, "hello over tls\n") << tls.err;

  const std::string port = std::to_string(serving.port());
  struct Case {
    std::string host;
    std::string answer;
  } cases[] = {
      {"127.0.0.1:" + port, "308 https://127.0.0.1:" + port + "/x?y=1"},
      {"tormel.example:" + port, "308 https://tormel.example:" + port + "/x?y=1"},
      {"tormel.example:443", "308 https://tormel.example/x?y=1"},
      {"[::1]:" + port, "308 https://[::1]:" + port + "/x?y=1"},
      {"a@tormel.example:" + port, "400 this port serves HTTPS\n"},
  };
  for (const Case& c : cases) {
    CommandOutput plain = Tool({"curl", "-sS", "-H", "Host: " + c.host, "-w",
                                      "%{http_code} %{redirect_url}", "-o", "/dev/null",
                                      serving.Url("http", "/x?y=1")});
    if (c.answer.starts_with("400")) {
      plain = Tool({"curl", "-sS", "-H", "Host: " + c.host, "-w", "%{http_code} ",
                    serving.Url("http", "/x?y=1")});
      // curl prints the body before the write-out.
      EXPECT_EQ(plain.out, "this port serves HTTPS\n400 ") << c.host;
    } else {
      EXPECT_EQ(plain.out, c.answer) << c.host << plain.err;
    }
  }
  EXPECT_OK(serving.Stop());
  EXPECT_THAT(serving.log(), HasSubstr("msg=\"tormel api listening\""));
}

TEST(TransportTest, TLSBelow1_2IsRefused) {
  test::TempDir dir;
  Certificate certificate(dir);
  Config config;
  config.TLSCert = certificate.cert;
  config.TLSKey = certificate.key;
  Serving serving(config, Hello);
  const std::string connect = "127.0.0.1:" + std::to_string(serving.port());

  // The client's own security level would refuse TLS 1.1 before the server could.
  CommandOutput old = Tool({"openssl", "s_client", "-brief", "-connect", connect,
                                  "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
  EXPECT_FALSE(old.status.success());
  EXPECT_THAT(old.err, Not(HasSubstr("Protocol version: TLSv1.1")));
  EXPECT_THAT(old.err, Not(HasSubstr("no protocols available")));

  CommandOutput current =
      Tool({"openssl", "s_client", "-brief", "-connect", connect, "-tls1_2"});
  EXPECT_THAT(current.err + current.out, HasSubstr("Protocol version: TLSv1.2"));
}

TEST(TransportTest, SlowClientsAreDropped) {
  for (bool with_tls : {false, true}) {
    SCOPED_TRACE(with_tls ? "tls" : "plain");
    test::TempDir dir;
    std::optional<Certificate> certificate;
    Config config;
    if (with_tls) {
      certificate.emplace(dir);
      config.TLSCert = certificate->cert;
      config.TLSKey = certificate->key;
    }
    config.Timeouts.first_byte = 300ms;
    config.Timeouts.header = 300ms;
    Serving serving(config, Hello);

    const auto connecting = Context::Clock::now();
    UniqueFd silent = Connect(serving.port());
    UniqueFd half = Connect(serving.port());
    const std::string_view part = "GET /x HTTP/1.1\r\nHost: a\r\n";
    if (!with_tls) {
      ASSERT_EQ(send(half.get(), part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    }
    // Open for the whole timeout, closed soon after it.
    const std::optional<Duration> silent_for = ClosedAfter(silent.get(), connecting, 3s);
    ASSERT_TRUE(silent_for.has_value());
    EXPECT_GE(*silent_for, 300ms);
    EXPECT_TRUE(ClosedWithin(half.get(), 3s));
  }
}

TEST(TransportTest, IdleConnectionsCloseOnBothSidesOfTheSplit) {
  test::TempDir dir;
  Certificate certificate(dir);
  Config config;
  config.TLSCert = certificate.cert;
  config.TLSKey = certificate.key;
  config.Timeouts.idle = 300ms;
  Serving serving(config, Hello);
  // A plain client of the redirect keeps its connection open after the answer, until idle.
  UniqueFd plain = Connect(serving.port());
  const std::string_view request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  const auto asking = Context::Clock::now();
  ASSERT_EQ(send(plain.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  char answer[512];
  const ssize_t n = recv(plain.get(), answer, sizeof(answer), 0);
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(answer, n), StartsWith("HTTP/1.1 308 Permanent Redirect\r\n"));
  const std::optional<Duration> open_for = ClosedAfter(plain.get(), asking, 3s);
  ASSERT_TRUE(open_for.has_value());
  EXPECT_GE(*open_for, 300ms);
}

TEST(TransportTest, ConnectionsOverTheCapsAreClosedAtOnce) {
  Config config;
  config.Limits.max_connections = 3;
  config.Limits.max_waiting = 2;
  Serving serving(config, Hello);

  // Two silent connections fill the waiting room; a third waits nowhere.
  UniqueFd first = Connect(serving.port());
  UniqueFd second = Connect(serving.port());
  EXPECT_TRUE(test::Eventually([&] { return !ClosedWithin(first.get(), 1ms); }));
  UniqueFd refused = Connect(serving.port());
  EXPECT_TRUE(ClosedWithin(refused.get(), 2s));
  EXPECT_FALSE(ClosedWithin(first.get(), 50ms));

  // A served connection leaves the waiting room but stays open; then the open cap is reached.
  const std::string_view request = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_EQ(send(first.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  char answer[256];
  ASSERT_GT(recv(first.get(), answer, sizeof(answer), 0), 0);
  UniqueFd third = Connect(serving.port());
  EXPECT_FALSE(ClosedWithin(third.get(), 100ms));
  UniqueFd over = Connect(serving.port());
  EXPECT_TRUE(ClosedWithin(over.get(), 2s));
  EXPECT_TRUE(test::Eventually([&] {
    return serving.log().find("too many connections waiting for their first byte") !=
               std::string::npos;
  }));
  // The warnings are rate-limited: the second refusal came within the same ten seconds.
  int warnings = 0;
  const std::string log = serving.log();
  for (std::string_view line : Split(log, '\n')) {
    warnings += line.find("level=WARN") != std::string_view::npos;
  }
  EXPECT_EQ(warnings, 1) << serving.log();
}

// Streams a body of any size and answers with its length; honours Expect: 100-continue.
void CountBody(http::ResponseWriter& response, http::Request& request) {
  size_t total = 0;
  char buffer[8192];
  while (true) {
    Result<size_t> n = request.ReadBody(buffer);
    if (!n.ok()) return http::ReplyText(response, 500, n.error().message());
    if (*n == 0) break;
    total += *n;
  }
  http::ReplyText(response, 200, std::to_string(total));
}

TEST(TransportTest, BodiesStreamAndExpectContinueIsAnswered) {
  test::TempDir dir;
  const std::string upload = dir.Write("upload", std::string(5 << 20, 'u'));
  Serving serving(Config{}, CountBody);
  CommandOutput sent =
      Tool({"curl", "-sS", "-v", "-H", "Expect: 100-continue", "--expect100-timeout", "30", "-H",
            "Content-Type: application/json",
            "--data-binary", "@" + upload, serving.Url("http", "/upload")});
  EXPECT_EQ(sent.out, std::to_string(5 << 20));
  EXPECT_THAT(sent.err, HasSubstr("HTTP/1.1 100 Continue"));
}

// Answers without reading the body, as an upload refused for its declared size is.
void RefuseBody(http::ResponseWriter& response, http::Request&) {
  http::ReplyText(response, 507, "no room");
}

// A client that sends at once and one that waits to be asked: either reads the answer, and the
// second is never asked for a body the answer has already refused.
TEST(TransportTest, AnAnswerBeforeTheBodyReachesTheClient) {
  test::TempDir dir;
  const std::string upload = dir.Write("upload", std::string(16 << 20, 'u'));
  Serving serving(Config{}, RefuseBody);
  const struct {
    const char* expect;
    bool asked;
  } cases[] = {{"Expect:", false}, {"Expect: 100-continue", true}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.expect);
    for (int round = 0; round < 5; ++round) {
      CommandOutput sent =
          Tool({"curl", "-sS", "-v", "-w", "\n%{http_code}", "-H", each.expect,
                "--expect100-timeout", "30", "-H", "Content-Type: application/json",
                "--data-binary", "@" + upload, serving.Url("http", "/upload")});
      ASSERT_TRUE(sent.status.success()) << sent.err;
      EXPECT_EQ(sent.out, "no room\n507");
      if (each.asked) {
        EXPECT_THAT(sent.err, Not(HasSubstr("100 Continue")));
      }
    }
  }
}

std::string Python(const std::string& script) {
  CommandOutput run = Tool({"python3", "-c", script});
  EXPECT_TRUE(run.status.success()) << run.err;
  return run.out;
}

void EchoSocket(http::ResponseWriter& response, http::Request& request) {
  http::WebSocketOptions options;
  options.subprotocols = {"binary", "other"};
  Result<std::unique_ptr<http::WebSocket>> socket = http::Upgrade(response, request, options);
  if (!socket.ok()) return;
  http::WebSocket& ws = **socket;
  if (!ws.Write(request.context(), false, "protocol:" + ws.subprotocol()).ok()) return;
  while (true) {
    Result<http::WebSocketMessage> message = ws.Read(request.context());
    if (!message.ok()) return;
    if (!ws.Write(request.context(), message->binary, message->data).ok()) return;
  }
}

TEST(TransportTest, WebSocketsEchoRefuseForeignOriginsAndLimitMessages) {
  Serving serving(Config{}, EchoSocket);
  const std::string url = fmt::format("ws://127.0.0.1:{}/ws", serving.port());
  const std::string script = fmt::format(R"(
import asyncio, websockets
url = "{}"
async def main():
    async with websockets.connect(url, subprotocols=["other", "binary"]) as ws:
        print(await ws.recv(), ws.subprotocol)
        await ws.send("text message")
        print(repr(await ws.recv()))
        await ws.send(b"\x00\x01binary")
        print(repr(await ws.recv()))
        await ws.send("x" * 32768)
        print(len(await ws.recv()))
    async with websockets.connect(url) as ws:
        print(await ws.recv())
        await ws.send("x" * 32769)
        try:
            await ws.recv()
        except websockets.exceptions.ConnectionClosed as closed:
            print("closed", closed.code)
    try:
        async with websockets.connect(url, origin="http://elsewhere.example"):
            print("opened")
    except websockets.exceptions.InvalidStatusCode as refused:
        print("refused", refused.status_code)
    async with websockets.connect(url, origin="http://127.0.0.1:{}") as ws:
        print(await ws.recv())
asyncio.run(main())
)",
                                         url, serving.port());
  EXPECT_EQ(Python(script),
            "protocol:binary binary\n"
            "'text message'\n"
            "b'\\x00\\x01binary'\n"
            "32768\n"
            "protocol:\n"
            "closed 1009\n"
            "refused 403\n"
            "protocol:\n");
}

TEST(TransportTest, EventStreamNoticesTheClientLeaving) {
  std::atomic<bool> ended = false;
  Context::Clock::time_point ended_at;
  Serving serving(Config{}, [&](http::ResponseWriter& response, http::Request& request) {
    http::EventStream stream = Must(http::EventStream::Start(response, request));
    if (!stream.Comment("tormel event stream").ok()) return;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    EXPECT_FALSE(stream.context().Wait(never, lock, [] { return false; }).ok());
    ended_at = Context::Clock::now();
    ended = true;
  });
  Command curl = test::ToolCommand({"curl", "-sS", "-N", serving.Url("http", "/events")});
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  UniqueFd read_end(pipe_fds[0]);
  curl.stdout_fd = pipe_fds[1];
  test::Background client(curl);
  close(pipe_fds[1]);
  std::string seen;
  while (seen.find("\n\n") == std::string::npos) {
    char buffer[256];
    Result<size_t> n = ReadSome(test::Patiently(), read_end.get(), buffer);
    ASSERT_OK(n);
    ASSERT_GT(*n, 0u);
    seen.append(buffer, *n);
  }
  EXPECT_EQ(seen, ": tormel event stream\n\n");
  EXPECT_FALSE(ended);
  ASSERT_OK(client.process().Signal(SIGKILL));
  // Counted from the client's end, not from the signal, which a loaded host may take a while to
  // act on.
  EXPECT_FALSE(client.Wait().success());
  const auto killed_at = Context::Clock::now();
  ASSERT_TRUE(test::Eventually([&] { return ended.load(); }));
  EXPECT_LT(ended_at - killed_at, 1s);
}

TEST(TransportTest, ShutdownGivesRunningRequestsFiveSeconds) {
  std::atomic<bool> started = false;
  std::optional<Status> slept;
  Serving serving(Config{}, [&](http::ResponseWriter& response, http::Request& request) {
    started = true;
    slept = request.context().Sleep(10s);
    http::ReplyText(response, 200, "done\n");
  });
  UniqueFd idle = Connect(serving.port());
  UniqueFd busy = Connect(serving.port());
  const std::string_view request = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(send(busy.get(), request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
  ASSERT_TRUE(test::Eventually([&] { return started.load(); }));

  const auto stopping = Context::Clock::now();
  std::thread stop([&] { EXPECT_OK(serving.Stop()); });
  // The idle connection goes at once; the busy one has its five seconds.
  EXPECT_TRUE(ClosedWithin(idle.get(), 2s));
  stop.join();
  const Duration took = Context::Clock::now() - stopping;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 9s);
  ASSERT_TRUE(slept.has_value());
  EXPECT_THAT(*slept, test::FailsAs(ErrCanceled));
  EXPECT_TRUE(serving.returned());
  EXPECT_TRUE(ClosedWithin(busy.get(), 1s));
}

}  // namespace
}  // namespace tormel::api
