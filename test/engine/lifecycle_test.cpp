/*
 * Runs the engine as a child process and checks how it starts, changes state, answers queries and
 * ends. Each test starts its engine through the fixture, which keeps the QMP socket in a temporary
 * directory, and then drives it through the engine's monitor, by signals or over a raw connection.
 * Tests that end the engine themselves wait for the child and expect exit code 0.
 */
#include <csignal>
#include <filesystem>

#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/unix_socket.h"
#include "test/engine/running_engine.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class LifecycleTest : public ::testing::Test {
 protected:
  RunningEngine Start(std::string_view target, std::string_view more = {},
                      std::string_view machine_options = {}) {
    return {EngineArguments(target, socket_, more, machine_options), socket_};
  }

  // Must stay declared before socket_, whose initializer calls dir_.Path; members are initialized
  // in declaration order.
  TempDir dir_;
  const std::string socket_ = dir_.Path("qmp.sock");
};

TEST_F(LifecycleTest, EveryWayOfEndingIsOrderlyAndLeavesNoSocket) {
  // With -no-reboot a guest reset ends the engine instead of restarting it, which is what lets
  // system_reset count as a way of ending below.
  const std::string console = fmt::format(
      "-no-reboot -object iothread,id=t -chardev socket,id=c,path={},server=on,wait=off",
      dir_.Path("console.sock"));
  for (const char* target : {"s390x", "s370x"}) {
    // The element type is std::string, not const char*, so that the == tests below compare text
    // and " " + way concatenates.
    for (const std::string way : {"quit", "system_powerdown", "system_reset", "TERM", "INT"}) {
      SCOPED_TRACE(target + (" " + way));
      RunningEngine engine = Start(target, console);
      // Held until the end of the round, so the engine has to end while a console client is still
      // connected.
      const UniqueFd client = Must(DialUnix(Patiently(), dir_.Path("console.sock")));
      if (way == "TERM" || way == "INT") {
        EXPECT_OK(engine.child().process().Signal(way == "TERM" ? SIGTERM : SIGINT));
      } else {
        EXPECT_OK(engine.Execute(way));
      }
      EXPECT_EQ(engine.child().Wait().code, 0) << engine.child().output();
      // Neither qmp.sock nor console.sock may remain; the next round listens on the same two
      // paths.
      EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    }
  }
}

TEST_F(LifecycleTest, RunStatesFollowTheCommands) {
  RunningEngine engine = Start("s390x");
  // Each row is a command and the two states expected after it. A reset keeps a running machine
  // running but takes a paused one back to prelaunch, and a stop before the first cont leaves it
  // in prelaunch.
  const struct {
    const char *command, *status, *state;
  } steps[] = {
      {"stop", "prelaunch", "initial"}, {"cont", "running", "operating"},
      {"cont", "running", "operating"}, {"system_reset", "running", "operating"},
      {"stop", "paused", "stopped"},    {"system_reset", "prelaunch", "initial"},
      {"cont", "running", "operating"},
  };
  for (const auto& step : steps) {
    ASSERT_OK(engine.Execute(step.command));
    EXPECT_EQ(engine.RunState(), step.status);
    EXPECT_EQ(Must(qmp::QueryExecutionSpace(Patiently(), engine.monitor())).State, step.state);
  }
  EXPECT_OK(engine.Execute("system_powerdown"));
  EXPECT_EQ(engine.child().Wait().code, 0);

  std::string events;
  auto& queue = engine.monitor().Events();
  // The engine has already exited, so this drains the events still queued and stops at the first
  // Take that fails.
  for (auto event = queue.Take(Patiently()); event.ok(); event = queue.Take(Patiently())) {
    events += event->Name + " ";
  }
  // Commands that change nothing leave no event: the first stop and the second cont are absent.
  // The other five steps give RESUME RESET STOP RESET RESUME, and the powerdown adds the last two.
  EXPECT_EQ(events, "RESUME RESET STOP RESET RESUME POWERDOWN SHUTDOWN ");
}

TEST_F(LifecycleTest, AnIncomingEngineWaitsAndRefusesMigration) {
  RunningEngine engine = Start("s390x", "-incoming defer");
  const json::Value uri = {{"uri", "unix:/nowhere"}};
  EXPECT_THAT(engine.monitor().Execute(Patiently(), "migrate-incoming", &uri, nullptr),
              FailsWith("qmp: GenericError: migrate-incoming is not supported by this engine"));
  EXPECT_THAT(engine.Execute("cont"), FailsWith(HasSubstr("not supported by this engine")));
  EXPECT_OK(engine.Execute("system_reset"));
  // The reset is accepted, yet the engine still waits for its incoming state.
  EXPECT_EQ(engine.RunState(), "inmigrate");
}

TEST_F(LifecycleTest, TheMachineReportsItsIdentityAndRealThreads) {
  // 32 characters with a comma inside. On the command line the comma is doubled, since a single
  // one would end the option's value; the query must report it single again.
  const std::string name = std::string(30, 'n') + ",x";
  RunningEngine engine =
      Start("s390x", "-smp 3 -m 2048M,slots=4,maxmem=4096M -object iothread,id=vsap0",
            ",execution-space-id=65535,execution-space-name=" + name.substr(0, 30) + ",,x");
  EXPECT_EQ(
      Must(qmp::QueryExecutionSpace(Patiently(), engine.monitor())),
      (qmp::ExecutionSpaceInfo{"0.1", name, 65535, 3, "tcg", 2ull << 30, 4ull << 30, "initial"}));

  const auto thread_name = [&](int64_t id) {
    // Looking the thread up under the engine's own pid proves that the reported ID is a real
    // thread of that process. The comm file ends in a newline, which separates the entries in the
    // string built below.
    return Must(ReadFile(fmt::format("/proc/{}/task/{}/comm", engine.child().pid(), id)));
  };
  std::string threads;
  for (const auto& cpu : Must(qmp::VCPUThreads(Patiently(), engine.monitor()))) {
    threads += fmt::format("{} {} {}", cpu.Target, cpu.CPUIndex, thread_name(cpu.ThreadID));
  }
  for (const auto& io : Must(qmp::IOThreads(Patiently(), engine.monitor()))) {
    threads += io.ID + " " + thread_name(io.ThreadID);
  }
  EXPECT_EQ(threads, "s390x 0 CPU 0/TCG\ns390x 1 CPU 1/TCG\ns390x 2 CPU 2/TCG\nvsap0 IO vsap0\n");
  EXPECT_EQ(Must(qmp::Instructions(Patiently(), engine.monitor())).at(2).CPUIndex, 2);
  EXPECT_EQ(Must(qmp::QOMList(Patiently(), engine.monitor(), "/objects")).at(0).Type,
            "child<iothread>");
}

TEST_F(LifecycleTest, TheQueriesFailWhereTheyHaveNoAnswer) {
  // The temporary engine lives until the end of the full expression, long enough to answer.
  EXPECT_THAT(Start("s370x").Execute("query-execution-space"),
              FailsWith("qmp: GenericError: This machine is not a TORMEL machine"));
}

TEST_F(LifecycleTest, FaultyRequestsAreAnsweredAndHarmNobody) {
  RunningEngine engine = Start("s390x");
  const UniqueFd raw = Must(DialUnix(Patiently(), socket_));
  EXPECT_THAT(ReadThrough(raw.get(), "\r\n"), StartsWith(R"({"QMP":)"));
  // The order matters: the first request comes before the capabilities are negotiated, the second
  // negotiates them. The second also carries the first bytes of the third, {"exec, completed by
  // ute":"nothing"}, and has a brace inside a string, so requests must be split by JSON structure
  // and not by write or by counting braces.
  const std::pair<std::string, const char*> exchanges[] = {
      {R"({"execute":"quit"})", "expecting 'qmp_capabilities' first"},
      {R"({"execute":"qmp_capabilities","id":[1,"}"]}{"exec)", R"({"return":{},"id":[1,"}"]})"},
      {R"(ute":"nothing"})", "CommandNotFound"},
      {R"({"execute":})", "not valid JSON"},
      {R"([1])", "must be a JSON object"},
      {R"({"execute":7,"id":"x"})", R"(must be a string"},"id":"x")"},
      {R"({"execute":"quit","arguments":[]})", "must be an object"},
      {R"({"execute":"quit","arguments":{"now":"yes"}})", "parameter 'now' is unexpected"},
      {R"({"execute":"qom-list"})", "parameter 'path' is missing"},
      {R"({"execute":"qom-list","arguments":{"path":1}})", "parameter 'path' must be a string"},
      {R"({"execute":"query-status","execute":"quit"})", "has the key 'execute' twice"},
      {R"({"execute":"qom-list","arguments":{"path":"/","path":"/objects"}})",
       "has the key 'path' twice"},
      {std::string(1000, '['), "too large"},
  };
  for (const auto& [request, reply] : exchanges) {
    // No newline follows a request, so the engine must answer without waiting for one.
    Must(WriteAll(Patiently(), raw.get(), request));
    EXPECT_THAT(ReadThrough(raw.get(), "\r\n"), HasSubstr(reply));
  }
  // After the oversized request the engine closes this connection and sends nothing more.
  EXPECT_EQ(Must(ReadAll(Patiently(), raw.get())), "");
  // The engine's own monitor still answers, and none of the refused quit requests took effect.
  EXPECT_EQ(engine.RunState(), "prelaunch");
}

}  // namespace
}  // namespace tormel::test
