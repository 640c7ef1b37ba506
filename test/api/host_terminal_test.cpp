// The host terminal with the real tormel-consoled, in a private mount namespace with accounts of
// its own.

#include <atomic>

#include "internal/api/stream_hub.h"
#include "pkg/base/file.h"
#include "test/api/stream_fixture.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::api {
namespace {

using test::Eventually;
using test::Must;

// Tells its process id and arguments, then runs each line it is sent.
constexpr char kProbe[] = "/run/probe-shell";
constexpr char kProbeScript[] = R"(#!/bin/sh
stty -echo -onlcr
echo "$$ $*"
while read -r line; do eval "$line"; done
)";

class HostTerminalTest : public test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    host->Write(kProbe, kProbeScript);
    AddUser("alice", {"--groups", "tormel-admins", "--shell", kProbe});
    Start("tormel-consoled", {"-allow"});
    // Made inside the namespace: its files live on the private /tmp.
    node.emplace();
    node->api_config.ConsoleOpener = std::make_shared<hostconsole::Socket>(kSocket);
    node->api_config.Now = [this] { return start + Duration(offset.load()); };
    node->RestartServer();
    session = node->SignIn("alice");
  }

  void TearDown() override {
    // Every thread of the node ends before the namespace is left.
    node.reset();
    ServiceFixture::TearDown();
  }

  APINode::Headers Cookie() const {
    return {{"Cookie", std::string(kSessionCookie) + "=" + session}};
  }

  std::string Ticket() {
    const http::Recorder opened =
        node->Call("POST", fmt::format("/api/v1/nodes/{}/console", node->node.ID), "", Cookie());
    EXPECT_EQ(opened.status(), 201) << opened.body();
    return APINode::Parse(opened)["ticket"].get<std::string>();
  }

  std::unique_ptr<WebSocketClient> Attach(const std::string& ticket,
                                          std::initializer_list<json::Value> steps) {
    return std::make_unique<WebSocketClient>(
        *node,
        WebSocketURL(*node, fmt::format("/api/v1/nodes/{}/console/attach?ticket={}", node->node.ID,
                                        ticket)),
        Plan(steps, {{"Cookie", std::string(kSessionCookie) + "=" + session}}));
  }

  // The process id of the n-th shell that the service opened.
  std::string Shell(size_t n) {
    std::string pid;
    EXPECT_TRUE(Eventually([&] {
      const std::string log = service->output();
      size_t at = 0;
      for (size_t i = 0; i <= n; ++i) {
        at = log.find("msg=\"terminal opened\"", at);
        if (at == std::string::npos) return false;
        at += 1;
      }
      const size_t start = log.find(" pid=", at) + 5;
      pid = log.substr(start, log.find('\n', start) - start);
      return true;
    }));
    return pid;
  }

  static bool Gone(const std::string& pid) {
    return Eventually([&] { return !FileExists("/proc/" + pid); });
  }

  const Time start = Time::Now();
  std::atomic<int64_t> offset{0};
  std::optional<APINode> node;
  std::string session;
};

TEST_F(HostTerminalTest, ACommandRoundTripsAndTheShellsExitClosesTheSession) {
  const auto client = Attach(Ticket(), {{"until", " -l"},
                                        {"send", "echo round-$((40 + 2))\n"},
                                        {"until", "round-42"},
                                        {"send", "exit\n"},
                                        {"drain"}});
  const ClientLog log = client->Finish();
  EXPECT_THAT(log.Received(), ::testing::HasSubstr("round-42"));
  EXPECT_EQ(log.CloseCode(), 1000);
  EXPECT_TRUE(Gone(Shell(0)));
}

TEST_F(HostTerminalTest, LogoutAndTheSweepEndTheirShells) {
  const auto client = Attach(Ticket(), {{"until", " -l"}, {"drain"}});
  const std::string attached = Shell(0);
  ASSERT_TRUE(Eventually([&] { return node->server->streams().size() == 1; }));
  Ticket();
  const std::string waiting = Shell(1);

  offset += Duration(31s).count();
  node->server->streams().Sweep(node->ctx);
  EXPECT_TRUE(Gone(waiting));
  EXPECT_TRUE(FileExists("/proc/" + attached));

  ASSERT_EQ(node->Call("POST", "/api/v1/logout", "", Cookie()).status(), 204);
  EXPECT_EQ(client->Finish().CloseCode(), 1000);
  EXPECT_TRUE(Gone(attached));
}

}  // namespace
}  // namespace tormel::api
