#include <stdlib.h>

#include <filesystem>

#include "internal/runtime/manager.h"
#include "internal/runtime/rating.h"
#include "internal/store/open.h"
#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A QMP server in place of the engine. Its processors execute 50 million instructions a second
// between them in the mode "counts", none in "stopped"; in "silent" it never opens its socket, in
// "exit" it ends at once, and in "old" it has no instruction counter.
constexpr std::string_view kStandIn = R"(#!/usr/bin/python3
import json, socket, sys, time
mode = open(sys.argv[0] + ".mode").read().strip()
path = sys.argv[sys.argv.index("-qmp") + 1][len("unix:"):].split(",")[0]
if mode == "exit":
    sys.exit(1)
if mode == "silent":
    time.sleep(600)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(1)
start = time.monotonic()
while True:
    connection, _ = listener.accept()
    stream = connection.makefile("rwb", buffering=0)
    stream.write(b'{"QMP":{"version":{"package":"stand-in"},"capabilities":[]}}\r\n')
    for line in stream:
        request = json.loads(line)
        command = request.get("execute")
        if command == "qmp_capabilities":
            reply = {"return": {}}
        elif command == "query-execution-space-instructions" and mode != "old":
            done = 0 if mode == "stopped" else int((time.monotonic() - start) * 50e6)
            reply = {"return": [{"cpu-index": 0, "instructions": done // 3},
                                {"cpu-index": 1, "instructions": done - done // 3}]}
        else:
            reply = {"error": {"class": "CommandNotFound",
                               "desc": "The command %s has not been found" % command}}
        if "id" in request:
            reply["id"] = request["id"]
        stream.write((json.dumps(reply) + "\r\n").encode())
)";

// Points the system's temporary directory at one of the test's own, so that what a measurement
// leaves there can be seen.
class Rating : public ::testing::Test {
 protected:
  Rating() {
    const char* earlier = getenv("TMPDIR");
    earlier_ = earlier ? std::optional<std::string>(earlier) : std::nullopt;
    setenv("TMPDIR", tmp.path().c_str(), 1);
  }
  ~Rating() override {
    if (earlier_) {
      setenv("TMPDIR", earlier_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

  std::string StandIn(std::string_view mode) {
    dir.Write("engine.mode", mode);
    return dir.Write("engine", kStandIn, 0700);
  }

  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  // Every process of this engine that runs this test's rating machine, whoever its parent. Its
  // sockets lie in this test's temporary directory, which tells it from the rating engines of
  // daemons that other tests run at the same time.
  std::vector<std::string> RatingEngines(const std::string& engine) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const Result<std::string> cmdline = ReadFile(JoinPath(entry.path().string(), "cmdline"));
      // A script's interpreter comes first.
      if (cmdline.ok() && cmdline->find(engine + '\0') != std::string::npos &&
          cmdline->find("execution-space-name=rating,") != std::string::npos &&
          cmdline->find(tmp.path()) != std::string::npos) {
        found.push_back(entry.path().filename());
      }
    }
    return found;
  }

  TempDir tmp;
  TempDir dir;
  std::optional<std::string> earlier_;
};

TEST_F(Rating, CountsWhatTheEngineExecutes) {
  // The counts are read at both ends of the window as the stand-in answers, so a reply that a
  // loaded host holds up skews the figure; a long window keeps that well inside the margin.
  const RatingSettings settings{.Engine = StandIn("counts"), .Warmup = 200ms, .Window = 4s};
  const double mips = Must(MeasureRating(Patiently(), settings));
  EXPECT_NEAR(mips, 50, 5);
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_THAT(RatingEngines(settings.Engine), IsEmpty());
}

TEST_F(Rating, NamesWhyAnEngineCouldNotBeRated) {
  // Only the silent engine is ended by the budget; the others end by themselves, however slowly
  // a loaded host starts their interpreter.
  const struct {
    std::string mode;
    std::string error;
    Duration budget;
  } cases[] = {
      {"exit", "the engine ended before opening its monitor", kPatience},
      {"silent", "the engine did not open its monitor: qmp: dial ", 2s},
      {"old", "the engine does not count instructions: ", kPatience},
      {"stopped", "the reference program did not run", kPatience},
  };
  for (const auto& [mode, error, budget] : cases) {
    const RatingSettings settings{
        .Engine = StandIn(mode), .Warmup = 50ms, .Window = 200ms, .Budget = budget};
    EXPECT_THAT(MeasureRating(Context().WithTimeout(settings.Budget), settings),
                FailsWith(StartsWith(error)))
        << mode;
    EXPECT_THAT(Leftovers(), IsEmpty()) << mode;
    EXPECT_THAT(RatingEngines(settings.Engine), IsEmpty()) << mode;
  }
}

// The z/Architecture engine runs the reference program on its processor: it is rated, and nothing
// of the measurement is left behind.
TEST_F(Rating, TheRealEngineIsRatedAndLeavesNothing) {
  CapturedLog log;
  const std::string engine = BuiltProgram("tormel-system-s390x");
  const std::unique_ptr<store::Database> database =
      Must(store::Open(Patiently(), dir.Path("state.db")));
  const Stores stores = Stores::Over(*database);
  std::unique_ptr<Manager> manager = Must(NewManager(
      stores, {.StateDir = dir.Path("state"), .Binary = engine}, {.log = log.logger()}));
  const double rating = manager->RateProcessor(true);
  EXPECT_GT(rating, 0);
  EXPECT_THAT(log.text(), HasSubstr("msg=\"processor rating measured\""));
  EXPECT_THAT(Leftovers(), IsEmpty());
  EXPECT_THAT(RatingEngines(engine), IsEmpty());

  // The figure is remembered for this engine file, and a background measurement is waited for
  // when its manager goes.
  EXPECT_EQ(manager->RateProcessor(false), rating);
  manager->LocalFacts();
  EXPECT_EQ(Split(log.text(), '\n').size(), 2u) << log.text();
}

TEST_F(Rating, ABackgroundMeasurementEndsWithItsManager) {
  CapturedLog log;
  const std::string engine = StandIn("counts");
  const std::unique_ptr<store::Database> database =
      Must(store::Open(Patiently(), dir.Path("state.db")));
  const Stores stores = Stores::Over(*database);
  std::unique_ptr<Manager> manager = Must(NewManager(
      stores, {.StateDir = dir.Path("state"), .Binary = engine}, {.log = log.logger()}));
  domain::Node node{.ID = "qnod-0000000000000001", .Name = "here", .Kind = domain::kNodeLocal,
                    .TotalVCPUCapacity = 1, .TotalMemoryBytes = 256 * domain::kMiB};
  Must(stores.nodes.PutNode(Patiently(), node));
  EXPECT_TRUE(Must(manager->ProbeNode(Patiently(), node.ID)).Reachable);
  EXPECT_TRUE(Eventually([&] { return !RatingEngines(engine).empty(); }));
  manager.reset();
  EXPECT_THAT(RatingEngines(engine), IsEmpty());
  EXPECT_THAT(Leftovers(), IsEmpty());
}

}  // namespace
}  // namespace tormel::runtime
