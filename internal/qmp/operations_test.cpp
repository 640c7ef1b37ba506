/*
 * Runs the typed commands through a real client and unix socket against a ScriptedServer, and
 * checks ObservedFromStatus without one. Each fixture test has its own directory, server and
 * connected monitor; it scripts replies, makes calls and checks the decoded values or errors. A
 * command without a script is refused with CommandNotFound, which some tests use as their failure
 * case.
 */
#include "internal/qmp/operations.h"

#include "internal/qmp/client.h"
#include "internal/qmp/scripted_server.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::qmp {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::FieldsAre;
using ::testing::StartsWith;
using Call = ScriptedServer::Call;

class OperationsTest : public ::testing::Test {
 protected:
  // Member order matters: the server needs the directory for its socket, and the monitor needs the
  // server and the context to dial. Destruction runs backwards, so the monitor goes first and the
  // directory last.
  test::TempDir dir_;
  ScriptedServer server_{dir_.Path("qmp.sock")};
  const Context ctx_ = test::Patiently();
  std::unique_ptr<Monitor> monitor_ = Must(UnixDialer(test::kPatience).Dial(ctx_, server_.path()));
};

TEST_F(OperationsTest, OrdersUseTheEnginesCommandNames) {
  const std::pair<std::string, decltype(&Cont)> orders[] = {{"cont", Cont},
                                                            {"system_reset", SystemReset},
                                                            {"system_powerdown", SystemPowerdown},
                                                            {"quit", Quit}};
  for (const auto& [command, order] : orders) {
    // Nothing is scripted for the command yet, so it must be refused. The second call can succeed
    // only if the function sends exactly the name that was just scripted.
    EXPECT_THAT(order(ctx_, *monitor_), FailsWith(StartsWith("qmp: CommandNotFound"))) << command;
    server_.Answer(command);
    EXPECT_OK(order(ctx_, *monitor_)) << command;
  }
}

TEST_F(OperationsTest, QuitSucceedsWhenTheEngineHangsUp) {
  server_.On("quit", [](const Call& call) { call.HangUp(); });
  EXPECT_OK(Quit(ctx_, *monitor_));
}

TEST_F(OperationsTest, QuitSucceedsWhenTheStreamBreaksDown) {
  // Sent raw because Return would add the request's id; without it the reply cannot be matched to
  // the waiting quit.
  server_.On("quit", [](const Call& call) { call.Send(R"({"return": {}})"); });
  EXPECT_OK(Quit(ctx_, *monitor_));
}

TEST_F(OperationsTest, DecodesWhatTheEnginesSend) {
  server_.Answer("query-status", R"({"status": "running", "singlestep": false, "running": true})");
  // 65535 is the largest value a uint16_t ID can hold, and both memory sizes need more than 32
  // bits.
  server_.Answer("query-execution-space", R"({
      "tormel-version": "0.1", "execution-space-name": "web", "execution-space-id": 65535,
      "vcpus": 2, "accelerator": "tcg", "initial-memory": 8589934592,
      "maximum-memory": 17179869184, "state": "operating"})");
  // The extra members, "props" here and "poll-max-ns" below, have no field in the structs and must
  // not break decoding.
  server_.Answer("query-cpus-fast",
                 R"([{"cpu-index": 1, "thread-id": 4242, "target": "s390x", "props": {}}])");
  server_.Answer("query-iothreads", R"([{"id": "vsap0", "thread-id": 4243, "poll-max-ns": 0}])");
  // The first count is the largest uint64_t, which a signed or floating-point path would spoil.
  // The second entry has no count and must keep the default 0.
  server_.Answer("query-execution-space-instructions",
                 R"([{"cpu-index": 1, "instructions": 18446744073709551615}, {"cpu-index": 0}])");

  EXPECT_THAT(Must(QueryStatus(ctx_, *monitor_)), FieldsAre(true, false, "running"));
  EXPECT_THAT(Must(QueryExecutionSpace(ctx_, *monitor_)),
              FieldsAre("0.1", "web", 65535, 2, "tcg", 8ul << 30, 16ul << 30, "operating"));
  EXPECT_THAT(Must(VCPUThreads(ctx_, *monitor_)), ElementsAre(FieldsAre(1, 4242, "s390x")));
  EXPECT_THAT(Must(IOThreads(ctx_, *monitor_)), ElementsAre(FieldsAre("vsap0", 4243)));
  EXPECT_THAT(Must(Instructions(ctx_, *monitor_)),
              ElementsAre(FieldsAre(1, UINT64_MAX), FieldsAre(0, 0)));
}

TEST_F(OperationsTest, ResultOfTheWrongShapeIsAViolationThatKeepsTheConnection) {
  // One more than a uint16_t can hold, so the reply is valid JSON that does not fit the struct.
  server_.Answer("query-execution-space", R"({"vcpus": 65536})");
  const auto info = QueryExecutionSpace(ctx_, *monitor_);
  EXPECT_THAT(info, test::FailsAs(ErrProtocolViolation));
  EXPECT_THAT(
      info,
      FailsWith(StartsWith("qmp: protocol violation: decoding query-execution-space result: ")));
  // Uses the same monitor again to show that the bad result did not end the connection.
  server_.Answer("cont");
  EXPECT_OK(Cont(ctx_, *monitor_));
}

TEST_F(OperationsTest, InstanceObjectMustMatchExactly) {
  EXPECT_THAT(VerifyInstanceToken(ctx_, *monitor_, "bdn-instance-ab12"),
              FailsWith(StartsWith("verifying instance identity: qmp: CommandNotFound")));
  // The id is "2" because dialing already sent one request. The server records a request before
  // answering it, so it is present once the call has returned.
  EXPECT_EQ(server_.requests().back(),
            R"({"execute":"qom-list","arguments":{"path":"/objects"},"id":"2"})");

  // The first entry has the type "string", so that looking for "string" below proves that types
  // are not matched.
  server_.Answer("qom-list", R"([{"name": "type", "type": "string"},
                                 {"name": "bdn-instance-ab12", "type": "child<object>"}])");
  EXPECT_TRUE(Must(VerifyInstanceToken(ctx_, *monitor_, "bdn-instance-ab12")));
  // Wrong case, one character short, one too many, a type instead of a name, and nothing at all.
  for (auto other : {"bdn-instance-AB12", "bdn-instance-ab1", "bdn-instance-ab123", "string", ""}) {
    EXPECT_FALSE(Must(VerifyInstanceToken(ctx_, *monitor_, other))) << other;
  }
}

TEST(ObservedFromStatus, IgnoresCaseAndKnowsWhatItDoesNotKnow) {
  const std::pair<std::string, std::string> cases[] = {
      {"RUNNING", "running"},       {"prelaunch", "paused"},  {"finish-migrate", "stopping"},
      {"guest-panicked", "failed"}, {"inmigrate", "unknown"}, {"", "unknown"}};
  for (const auto& [status, observed] : cases) {
    EXPECT_EQ(ObservedFromStatus(status).str(), observed) << status;
  }
}

}  // namespace
}  // namespace tormel::qmp
