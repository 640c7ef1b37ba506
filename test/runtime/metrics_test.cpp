// The metrics of Execution Spaces whose engines really run.

#include "internal/launcher/launcher.h"
#include "internal/qmp/scripted_server.h"
#include "pkg/domain/fixtures.h"
#include "pkg/resources/fake_service.h"
#include "test/engine/guest_programs.h"
#include "test/runtime/suite.h"

namespace tormel::runtime {
namespace {

// Holds one Execution Space, es, whose guest loops for as long as it runs, so a live engine has
// figures that can be seen to rise.
class SpaceMetrics : public NodeTest {
 protected:
  SpaceMetrics() {
    space = ValidS370Space();
    space.ID = "es";
    // The guest is a single branch to itself: it neither waits nor ends, so processor time and
    // instructions go on growing.
    dir.Write("pool/mvsres.ckd", IplVolume("loop:   b loop"));
    Put(space);
  }
};

TEST_F(SpaceMetrics, ARunningLoopShowsRisingFigures) {
  const domain::Runtime engine = Activate("es");
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  const Metrics first = manager->MeasureExecutionSpace(ctx, "es");
  // However long a loaded host keeps the engine waiting, its figures have to rise.
  const Metrics second = [&] {
    // Declared outside the retried check so that the last reading is returned even when the wait
    // gives up. The checks below then show which figure stood still.
    Metrics later;
    EXPECT_TRUE(Eventually([&] {
      later = manager->MeasureExecutionSpace(ctx, "es");
      // The empty tests come first because element 0 is read after them. The three figures must
      // all have risen in the same reading.
      return !later.VCPU.empty() && !first.VCPU.empty() && later.CPUSeconds > first.CPUSeconds &&
             later.VCPU[0].CPUSeconds > first.VCPU[0].CPUSeconds &&
             later.Instructions > first.Instructions;
    }));
    return later;
  }();

  for (const Metrics* metrics : {&first, &second}) {
    EXPECT_TRUE(metrics->Available);
    EXPECT_EQ(metrics->Note, kHostSideNote);
    EXPECT_GT(metrics->HostResidentBytes, 0u);
    EXPECT_TRUE(metrics->InstructionsCounted) << metrics->InstructionsNote;
    // An assertion that ends the test, since the next check reads element 0.
    ASSERT_EQ(metrics->VCPU.size(), 1u);
    EXPECT_EQ(metrics->Instructions, metrics->VCPU[0].Instructions);
    // The rating is the z/Architecture engine's, not this one's.
    EXPECT_EQ(metrics->RatedMIPS, 0);
    // No resource-share service listens.
    EXPECT_FALSE(metrics->Share.has_value());
  }
  EXPECT_GT(second.CPUSeconds, first.CPUSeconds);
  EXPECT_GT(second.VCPU[0].CPUSeconds, first.VCPU[0].CPUSeconds);
  EXPECT_GT(second.Instructions, first.Instructions);

  // The service listens from here on, so the manager, without a restart, has to find a share where
  // the two readings above had none.
  const resources::FakeService shares(
      config.ResourceSocket,
      R"({"ok":true,"usage":{"memory_bytes":4096,"cpu_microseconds":7,"cpu_weight":100}})");
  const Metrics shared = manager->MeasureExecutionSpace(ctx, "es");
  ASSERT_TRUE(shared.Share.has_value());
  EXPECT_EQ(shared.Share->MemoryBytes, 4096u);
  EXPECT_EQ(shared.Share->CPUWeight, 100);

  ASSERT_OK(KillEngine(engine));
  const Metrics killed = manager->MeasureExecutionSpace(ctx, "es");
  EXPECT_FALSE(killed.Available);
  EXPECT_EQ(killed.Note, kNotRunningNote);
}

TEST_F(SpaceMetrics, ARecordNamingAnotherProcessIsNotMeasured) {
  const domain::Runtime engine = Activate("es");
  // The record's process id, with the start of another process: a reused id.
  domain::Runtime record = Record("es");
  // One tick is enough. The process id still belongs to a live process, so only the start time
  // tells that the record means another one.
  record.StartTicks += 1;
  ASSERT_OK(stores.runtimes.PutRuntime(ctx, record));
  const Metrics metrics = manager->MeasureExecutionSpace(ctx, "es");
  EXPECT_FALSE(metrics.Available);
  // No figure of the process that does hold the id may slip into the result.
  EXPECT_EQ(metrics.CPUSeconds, 0);
  EXPECT_EQ(metrics.Note, kNotRunningNote);
  // Killed through the runtime that Activate returned, as the stored record no longer fits the
  // process.
  ASSERT_OK(KillEngine(engine));
}

TEST_F(SpaceMetrics, TheLogTailOfTheEngine) {
  // Nothing has written a log yet, which gives an empty tail and not an error.
  EXPECT_TRUE(Must(manager->ExecutionSpaceLog("es", 10)).Lines.empty());
  const std::string path = manager->layout().EngineLogPath("es");
  ASSERT_OK(MakeDirs(path.substr(0, path.rfind('/'))));
  ASSERT_OK(WriteFile(path, "one\ntwo\nthree\n"));
  // Two of three lines are asked for: the last two come back in file order, and leaving out "one"
  // sets Truncated.
  const LogTail tail = Must(manager->ExecutionSpaceLog("es", 2));
  EXPECT_THAT(tail.Lines, ElementsAre("two", "three"));
  EXPECT_TRUE(tail.Truncated);
}

// A real z/Architecture engine runs, but its record names a scripted monitor in the place of the
// engine's own: that monitor shows four processors and knows no instruction counter.
class ScriptedMonitorMetrics : public NodeTest {
 protected:
  ScriptedMonitorMetrics() {
    engine = Activate("es");
    domain::Runtime record = engine;
    // Only the socket changes. Process id and start time stay those of the live engine, so the
    // record still counts as running.
    record.QMPSocket = monitor.path();
    Must(stores.runtimes.PutRuntime(ctx, record));
    // The object's name is derived from the engine's own instance token, so the scripted monitor
    // answers for this very instance.
    monitor.Answer("qom-list",
                   fmt::format(R"([{{"name":"{}","type":"memory-backend-ram"}}])",
                               launcher::InstanceObjectID(engine.InstanceToken)));
    monitor.Answer("query-cpus-fast",
                   R"([{"cpu-index":0,"thread-id":1},{"cpu-index":1,"thread-id":2},)"
                   R"({"cpu-index":2,"thread-id":3},{"cpu-index":3,"thread-id":4}])");
  }
  ~ScriptedMonitorMetrics() override { EXPECT_OK(KillEngine(engine)); }

  // Kept as Activate returned it, for the kill in the destructor; the stored record differs from
  // it in the socket.
  domain::Runtime engine;
  // Constructed before the constructor's body runs, so its path exists when the record is made to
  // name it.
  qmp::ScriptedServer monitor{dir.Path("scripted.qmp")};
};

TEST_F(ScriptedMonitorMetrics, AnEngineWithoutTheCounterGetsTheNote) {
  ASSERT_TRUE(ManagerPeer::SeedRating(*manager, 50));
  const Metrics metrics = manager->MeasureExecutionSpace(ctx, "es");
  ASSERT_TRUE(metrics.Available);
  EXPECT_FALSE(metrics.InstructionsCounted);
  EXPECT_EQ(metrics.InstructionsNote, kNoInstructionCounterNote);
  // The count is zero here as well, so a reader has to go by InstructionsCounted to tell zero from
  // unknown.
  EXPECT_EQ(metrics.Instructions, 0u);
  // Shows that the note follows from a command that was really sent, not from a query that was
  // skipped.
  EXPECT_THAT(monitor.commands(), Contains("query-execution-space-instructions"));
}

TEST_F(ScriptedMonitorMetrics, TheRatingCountsEachProcessor) {
  ASSERT_TRUE(ManagerPeer::SeedRating(*manager, 50));
  // The seeded 50 is for one processor, and the monitor lists four: 4 x 50 = 200.
  EXPECT_EQ(manager->MeasureExecutionSpace(ctx, "es").RatedMIPS, 200);

  // Another error than a missing command is shown as it is.
  monitor.On("query-execution-space-instructions", [](const qmp::ScriptedServer::Call& call) {
    call.Refuse("GenericError", "counter busy");
  });
  const Metrics metrics = manager->MeasureExecutionSpace(ctx, "es");
  EXPECT_FALSE(metrics.InstructionsCounted);
  EXPECT_THAT(metrics.InstructionsNote, HasSubstr("counter busy"));
}

}  // namespace
}  // namespace tormel::runtime
