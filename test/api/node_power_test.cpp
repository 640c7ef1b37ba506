// Stopping the host through the real tormel-authd, run as root on a private host whose systemctl
// is a stub that writes down what it was asked.

#include <chrono>

#include "internal/auth/client.h"
#include "pkg/base/file.h"
#include "pkg/base/task_group.h"
#include "pkg/domain/fixtures.h"
#include "pkg/extension/callers.h"
#include "test/api/api_node.h"
#include "test/engine/guest_programs.h"
#include "test/hostservices/service_fixture.h"

namespace tormel::api {
namespace {

using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kPowerLog[] = "/run/power";

class NodePowerTest : public test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped()) return;
    systemctl_ = host->Write("/run/systemctl", "#!/bin/sh\necho $* >>/run/power\n");
    failing_systemctl_ = host->Write("/run/failing-systemctl",
                                     "#!/bin/sh\necho \"Unit $1.target is masked.\" >&2\nexit 1\n");
  }

  void TearDown() override {
    api.reset();
    tasks.reset();
    ServiceFixture::TearDown();
  }

  // tormel-authd with the stub, then the daemon's API on this private host.
  void StartAll(test::Words flags, bool host_refuses = false) {
    flags.insert(flags.begin(), {"-systemctl", host_refuses ? failing_systemctl_ : systemctl_});
    Start("tormel-authd", flags);
    tasks.emplace();
    api.emplace();
    api->config.ShutdownTimeout = 200ms;
    api->Restart();
    api->api_config.Authenticator = std::make_shared<const auth::Socket>(kSocket);
    api->api_config.Tasks = &*tasks;
    api->RestartServer();
  }

  http::Recorder Power(const std::string& operation, const std::string& body = "") {
    return api->CallAs("root", "POST", "/api/v1/nodes/" + api->node.ID + "/" + operation, body);
  }

  // A loaded System/370 guest that waits for its operator: it cannot see a request to power
  // down.
  domain::Runtime StartStubbornGuest() {
    domain::ExecutionSpace space = test::ValidS370Space();
    space.ID = space.Name = "mvs";
    api->dir.Write("pool/mvsres.ckd", test::IplVolume("await CONSOLE\n stop 0xccc"));
    api->Put(space);
    const domain::Runtime engine = api->Activate("mvs");
    Must(api->manager->SystemLoad(api->ctx, runtime::TestNode::kActor, "mvs"));
    return engine;
  }

  static std::string PowerLog() { return ReadFile(kPowerLog).value_or(""); }

  std::string Log() const { return api->log.text(); }

  std::optional<TaskGroup> tasks;
  std::optional<APINode> api;

 private:
  std::string systemctl_;
  std::string failing_systemctl_;
};

TEST_F(NodePowerTest, ADrainedHostIsAskedToStopASecondLater) {
  StartAll({"-allow-power"});
  for (const auto& [operation, action, tool] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"shutdown", "node-shutdown", "poweroff"}, {"restart", "node-restart", "reboot"}}) {
    SCOPED_TRACE(operation);
    if (FileExists(kPowerLog)) {
      ASSERT_OK(RemoveFile(kPowerLog));
    }
    const auto asked = std::chrono::steady_clock::now();
    http::Recorder response = Power(operation);
    ASSERT_EQ(response.status(), 202) << response.body();
    const json::Value body = APINode::Parse(response);
    EXPECT_EQ(body["status"].get<std::string>(), "stopping");
    EXPECT_EQ(body["action"].get<std::string>(), action);
    EXPECT_EQ(body["drain"]["remaining"].get<int>(), 0);
    EXPECT_EQ(PowerLog(), "") << "asked before the reply had a second to reach its caller";
    ASSERT_TRUE(test::Eventually([&] { return PowerLog() == tool + "\n"; })) << PowerLog();
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 900ms);
  }
  EXPECT_THAT(api->AuditTrail(api->node.ID),
              ElementsAre("node-shutdown success: no Execution Space was running",
                          "node-restart success: no Execution Space was running"));
  EXPECT_THAT(Log(), Not(HasSubstr("the host could not be asked to stop")));
}

TEST_F(NodePowerTest, AGuestThatWillNotStopKeepsTheHostUpUnlessForced) {
  StartAll({"-allow-power"});
  const domain::Runtime engine = StartStubbornGuest();

  http::Recorder refused = Power("shutdown");
  ASSERT_EQ(refused.status(), 409) << refused.body();
  const json::Value body = APINode::Parse(refused);
  EXPECT_EQ(body["error"].get<std::string>(), "not_drained");
  EXPECT_EQ(body["message"].get<std::string>(),
            "the Node was not stopped: 0 of 1 Execution Space(s) stopped; still running: [mvs]. "
            "Stop them, or ask again accepting that unwritten guest data is discarded.");
  EXPECT_EQ(body["drain"]["outcomes"][0]["result"].get<std::string>(), "still-running");
  EXPECT_TRUE(runtime::TestNode::Alive(engine));

  // Keys other than force are ignored.
  http::Recorder forced = Power("shutdown", R"({"force":true,"reason":"x"})");
  ASSERT_EQ(forced.status(), 202) << forced.body();
  EXPECT_EQ(APINode::Parse(forced)["drain"]["outcomes"][0]["result"].get<std::string>(),
            "force-stopped");
  EXPECT_FALSE(runtime::TestNode::Alive(engine));
  ASSERT_TRUE(test::Eventually([&] { return PowerLog() == "poweroff\n"; })) << PowerLog();
  EXPECT_THAT(api->AuditTrail(api->node.ID),
              ElementsAre(StartsWith("node-shutdown refused: 0 of 1 Execution Space(s) stopped"),
                          "node-shutdown success: 1 Execution Space(s) stopped"));

  http::Recorder unreadable = Power("restart", "{not json");
  EXPECT_EQ(unreadable.status(), 400) << unreadable.body();
  EXPECT_EQ(APINode::Parse(unreadable)["code"].get<std::string>(), "invalid");
}

// Whether the host may be stopped is asked before any guest is stopped.
TEST_F(NodePowerTest, AHostThatMayNotStopStopsNoGuest) {
  StartAll({});
  const domain::Runtime engine = StartStubbornGuest();
  http::Recorder refused = Power("shutdown", R"({"force":true})");
  EXPECT_EQ(refused.status(), 503) << refused.body();
  EXPECT_EQ(APINode::Parse(refused)["code"].get<std::string>(), "unavailable");
  EXPECT_EQ(APINode::Parse(refused)["message"].get<std::string>(),
            "this installation cannot stop the machine it runs on");
  EXPECT_TRUE(runtime::TestNode::Alive(engine));

  service.reset();
  http::Recorder unreachable = Power("restart", R"({"force":true})");
  EXPECT_EQ(unreachable.status(), 503) << unreachable.body();
  EXPECT_THAT(APINode::Parse(unreachable)["message"].get<std::string>(),
              HasSubstr("the authentication service is unavailable"));
  EXPECT_TRUE(runtime::TestNode::Alive(engine));
  EXPECT_THAT(api->AuditTrail(api->node.ID), ::testing::IsEmpty());
  EXPECT_EQ(PowerLog(), "");
}

TEST_F(NodePowerTest, ServiceGoneAfterTheReplyIsAnError) {
  StartAll({"-allow-power"});
  http::Recorder accepted = Power("shutdown");
  ASSERT_EQ(accepted.status(), 202) << accepted.body();
  service.reset();
  EXPECT_TRUE(test::Eventually(
      [&] { return Log().find("the host could not be asked to stop") != std::string::npos; }));
  EXPECT_THAT(Log(), HasSubstr("level=ERROR"));
  EXPECT_THAT(Log(), HasSubstr("action=node-shutdown"));
}

// The reply has gone when the host refuses: the refusal shows only in the log.
TEST_F(NodePowerTest, AHostThatRefusesIsAWarning) {
  StartAll({"-allow-power"}, true);
  http::Recorder accepted = Power("restart");
  ASSERT_EQ(accepted.status(), 202) << accepted.body();
  EXPECT_TRUE(test::Eventually(
      [&] { return Log().find("the host refused to stop") != std::string::npos; }));
  EXPECT_THAT(Log(), HasSubstr("level=WARN"));
  EXPECT_THAT(Log(), HasSubstr("action=node-restart"));
  EXPECT_THAT(Log(), Not(HasSubstr("the host could not be asked to stop")));
}

TEST_F(NodePowerTest, CallersWithoutTheRightToOperateGuests) {
  StartAll({"-allow-power"});
  const std::string target = "/api/v1/nodes/" + api->node.ID + "/shutdown";

  // Nodes may be changed, but no guest may be stopped.
  http::Request request("POST", target);
  request.headers().Set("Host", api->api_config.Addr);
  request.SetPeer(APINode::kPeer);
  request.SetContext(
      Context().WithValue(extension::DaemonCaller{"peer", {{rbac::kNodes, rbac::kWrite}}}));
  http::Recorder forbidden;
  api->server->Handler()(forbidden, request);
  EXPECT_EQ(forbidden.status(), 403) << forbidden.body();
  EXPECT_EQ(APINode::Parse(forbidden)["message"].get<std::string>(),
            "stopping this Node stops its Execution Spaces; that needs permission to operate them");
  const std::vector<store::AuditEvent> events =
      Must(api->stores.audit.ListAudit(api->ctx, api->node.ID, 0));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].SubjectKind, "session");
  EXPECT_EQ(events[0].Outcome, "refused");
  EXPECT_EQ(events[0].Detail,
            "stopping the Node stops its Execution Spaces, which needs lifecycle:write");

  // Even where sign-in is not required, the host is stopped only for somebody identified.
  http::Recorder anonymous = api->Call("POST", target);
  EXPECT_EQ(anonymous.status(), 401) << anonymous.body();

  EXPECT_EQ(PowerLog(), "");
}

}  // namespace
}  // namespace tormel::api
