/*
 * Takes Execution Spaces through activation, load, lock, move, shutdown, forced stop and drain,
 * and compares what the manager returns with the stored record, the claim and the audit trail.
 * Activate yields the record of the started engine, whose PID, start ticks, token and socket path
 * later checks use. Trouble is caused behind the manager's back: a wrapper script outlives the
 * engine, its monitor socket is removed or redirected, or the process is killed. Audit checks
 * compare entries in order, so an added, missing or reordered operation in such a test changes the
 * expected list.
 */
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>

#include "internal/runtime/move_gate.h"
#include "internal/runtime/process_identity.h"
#include "pkg/base/json.h"
#include "pkg/domain/architecture.h"
#include "pkg/resources/fake_service.h"
#include "test/runtime/suite.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

using Lifecycle = NodeTest;

TEST_F(Lifecycle, LoadResetAndShutDown) {
  resources::FakeService shares(config.ResourceSocket);
  const domain::Runtime engine = Activate("es");
  // Subscribing after the activation makes the load the first change to be taken.
  Subscription<Change> changes = manager->Broker().Subscribe();
  ConsoleTap::Attachment viewer = Must(manager->ConsoleTapFor(ctx, "es"))->Subscribe();
  auto next_change = [&] {
    const Change change = Must(changes.Take(Patiently()));
    return fmt::format("{} {} {}", change.Reason, change.Observed, change.Desired);
  };

  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  EXPECT_EQ(Record("es").Observed, domain::kObservedRunning);
  EXPECT_EQ(next_change(), "system-load running active");
  ASSERT_OK(manager->Reset(ctx, kActor, "es"));
  EXPECT_EQ(next_change(), "reset running active");
  ASSERT_OK(manager->Shutdown(ctx, kActor, "es"));
  // A shutdown changes only the observed state. The desired state stays active, whereas Deactivate
  // also sets that to inactive.
  EXPECT_EQ(next_change(), "shutdown inactive active");

  ExpectStopped(engine);
  // A process that has ended keeps its /proc entry until its parent waits for it, so the entry
  // disappears only once the engine is reaped.
  EXPECT_TRUE(Eventually([&] { return !FileExists(fmt::format("/proc/{}", engine.PID)); }))
      << "the engine is not reaped";
  // The end of the engine closes the queue of a viewer that is still attached, so a reader gets an
  // error and does not wait for ever.
  EXPECT_THAT(viewer.Output.Take(Patiently()), FailsAs(ErrQueueClosed));
  // One activation and one shutdown make exactly one request each, and the reset in between makes
  // none.
  EXPECT_THAT(shares.requests(), ElementsAre(HasSubstr("place"), HasSubstr("forget")));
  EXPECT_THAT(manager->ConsoleTapFor(ctx, "es"), FailsWith("the Execution Space is not running"));
  EXPECT_THAT(manager->Reset(ctx, kActor, "es"), FailsAs(ErrNotActive));
  // The refused reset is audited too, while the failed request for the console tap leaves no
  // entry.
  EXPECT_THAT(AuditTrail("es"), ElementsAre(StartsWith("activate success"), "system-load success: ",
                                            "reset success: ", "shutdown success: guest shut down",
                                            "reset refused: Execution Space is not active: es"));

  // Every activation gets a new token, which tells this engine from an earlier one of the same
  // Execution Space.
  EXPECT_NE(Activate("es").InstanceToken, engine.InstanceToken);
}

// What happens to the record while a stop waits for the engine to end: the wrapper, whose PID is
// recorded, outlives the engine until the test has done it.
struct DuringAStop {
  std::string what;
  // `meanwhile` runs after the engine has ended but before the stop can finish, and `expect` runs
  // once the stop has returned.
  std::function<void(TestNode&, const domain::Runtime&)> meanwhile;
  std::function<void(TestNode&, const domain::Runtime&)> expect;
};

TEST_F(Lifecycle, TheEndOfAStopKeepsWhatWasStoredWhileItWaited) {
  // The script creates `ended` when the engine exits and then polls for `release`. Both names are
  // relative and resolve in the Execution Space's directory, where the test looks for them.
  ScriptEngine(R"("$engine" "$@"; : > ended; until [ -e release ]; do sleep 0.01; done)");
  const std::string es_dir = manager->layout().ExecutionSpaceDir("es");
  const DuringAStop cases[] = {
      {"a status read stores an observation",
       [](TestNode& node, const domain::Runtime& engine) {
         domain::Runtime seen = node.Record("es");
         seen.LastError = "seen meanwhile";
         // The stop has not cleared the process yet, so this write really falls inside its wait.
         ASSERT_EQ(seen.PID, engine.PID);
         ASSERT_OK(node.stores.runtimes.PutRuntime(node.ctx, seen));
       },
       [](TestNode& node, const domain::Runtime&) {
         const domain::Runtime record = node.Record("es");
         // The stop clears the process fields in the record as it now stands. Writing back a copy
         // read before the wait would lose LastError.
         EXPECT_EQ(record.PID, 0);
         EXPECT_EQ(record.StartTicks, 0u);
         EXPECT_EQ(record.InstanceToken, "");
         EXPECT_EQ(record.Observed, domain::kObservedInactive);
         EXPECT_EQ(record.LastError, "seen meanwhile");
       }},
      {"the row comes to name another process",
       [](TestNode& node, const domain::Runtime& engine) {
         domain::Runtime other = node.Record("es");
         // The PID stays the same and only the start ticks differ, which is enough to make it
         // another process. The stop must then leave the row alone.
         other.StartTicks = engine.StartTicks + 1;
         ASSERT_OK(node.stores.runtimes.PutRuntime(node.ctx, other));
       },
       [](TestNode& node, const domain::Runtime& engine) {
         EXPECT_EQ(node.Record("es").StartTicks, engine.StartTicks + 1);
         // Since the stop kept this row, the case clears the process itself before the next round
         // activates "es" again.
         ASSERT_OK(node.stores.runtimes.PutRuntime(
             node.ctx, WithoutProcess(node.Record("es"), domain::kObservedInactive)));
       }},
      {"the definition is deleted",
       [](TestNode& node, const domain::Runtime&) {
         // This case has to come last, because the others activate the definition it deletes.
         ASSERT_OK(node.stores.definitions.DeleteExecutionSpace(node.ctx, "es"));
       },
       [](TestNode& node, const domain::Runtime&) {
         // The stop must not bring the row back for a deleted definition, and finding none is not
         // worth a warning.
         EXPECT_THAT(node.stores.runtimes.GetRuntime(node.ctx, "es"), FailsAs(store::ErrNotFound));
         EXPECT_THAT(node.log.text(), Not(HasSubstr("level=WARN")));
       }},
  };
  for (const DuringAStop& during : cases) {
    SCOPED_TRACE(during.what);
    // Files from the previous round would end the wrapper at once and make the engine seem stopped
    // too early. Removing a file that does not exist is no error, so the first round passes as
    // well.
    std::filesystem::remove(es_dir + "/ended");
    std::filesystem::remove(es_dir + "/release");
    const domain::Runtime engine = Activate("es");
    // The stop blocks until the wrapper ends, and the wrapper waits for a file this thread writes,
    // so the two need separate threads.
    auto stop = std::async(std::launch::async,
                           [&] { return manager->ForceStop(ctx, kActor, "es", /*force=*/true); });
    // A failed expectation does not leave the test here, so `release` is still written and the
    // stop can finish.
    EXPECT_TRUE(Eventually([&] { return FileExists(es_dir + "/ended"); }));
    during.meanwhile(*this, engine);
    ASSERT_OK(WriteFile(es_dir + "/release", ""));
    ASSERT_OK(stop.get());
    EXPECT_FALSE(Alive(engine));
    EXPECT_EQ(Claim("es"), "");
    during.expect(*this, engine);
  }
}

TEST_F(Lifecycle, TheStatusFollowsTheEngine) {
  auto status = [&] { return Must(manager->Query(ctx, "es")); };
  EXPECT_EQ(status().Runtime.Observed, domain::kObservedInactive);
  // Without an engine nothing follows "reachable", so the parts that only an engine can supply are
  // left out of the JSON.
  EXPECT_THAT(json::Encode(status()), EndsWith(R"("inactive"},"reachable":false})"));

  const domain::Runtime engine = Activate("es");
  // The engine was started with 2 processors and keeps them. Storing 3 affects only the
  // definition, which gives the one pending change below.
  space.VCPUs = 3;
  Put(space);
  // The guest is resumed directly through the monitor, so the manager has not recorded it. The
  // stored record turns to running only because the query saves what it observes.
  ASSERT_OK(qmp::Cont(ctx, *Must(ManagerPeer::Monitor(*manager, ctx, "es")).monitor));
  const ExecutionSpaceStatus running = status();
  EXPECT_TRUE(running.Reachable);
  EXPECT_EQ(running.QMP.value().Status, "running");
  EXPECT_EQ(running.Info.value().VCPUs, 2);
  EXPECT_TRUE(running.Console.value().Available);
  EXPECT_EQ(running.PendingChanges.size(), 1u);
  EXPECT_EQ(running.Accelerator, domain::kAcceleratorTCG);
  EXPECT_EQ(Record("es").Observed, domain::kObservedRunning);

  // The process still lives but its monitor cannot be reached, which is reported as starting and
  // not as inactive.
  ASSERT_OK(RemoveFile(engine.QMPSocket));
  EXPECT_EQ(status().Runtime.Observed, domain::kObservedStarting);
  EXPECT_THAT(status().Error, StartsWith("qmp: dial"));

  ASSERT_OK(KillEngine(engine));
  EXPECT_EQ(status().Runtime.Observed, domain::kObservedInactive);
  EXPECT_EQ(Record("es").Observed, domain::kObservedRunning) << "that is for reconcile to judge";
}

TEST_F(Lifecycle, TheStatusNamesTheProcessorModel) {
  // The shell ignores the extra arguments, but they remain on its command line. Stopping itself
  // keeps the process, and so that command line, in place until the test is done.
  Background engine(ToolCommand({"sh", "-c", "echo up; kill -STOP $$", "-cpu", "z15,vx=on"}));
  ASSERT_TRUE(Eventually([&] { return !engine.output().empty(); }));
  ASSERT_OK(stores.runtimes.PutRuntime(ctx, {.ExecutionSpaceID = "es",
                                             .PID = engine.pid(),
                                             .StartTicks = Must(ReadProc(engine.pid())).StartTicks,
                                             .Observed = domain::kObservedRunning}));
  // The model is cut at the first comma, so "z15,vx=on" gives "z15". It can only come from the
  // command line, since the record names no monitor socket.
  EXPECT_EQ(Must(manager->Query(ctx, "es")).CPUModel, "z15");
}

TEST_F(Lifecycle, AGuestThatDoesNotPowerOffKeepsItsEngineAndClaim) {
  // The process that the manager knows outlives the request to power off.
  config.ShutdownTimeout = 100ms;
  // `exec` keeps the PID, so the recorded process turns into the sleep once the engine has powered
  // off, and the shutdown runs into its limit of 100ms.
  ScriptEngine(R"($engine "$@"; exec /bin/sleep 600)");
  const domain::Runtime engine = Activate("es");

  EXPECT_THAT(manager->Shutdown(ctx, kActor, "es"),
              FailsWith("Execution Space es did not exit within 100ms"));
  EXPECT_THAT(AuditTrail("es").back(), StartsWith("shutdown failure: "));
  EXPECT_TRUE(Alive(Record("es")));
  // As long as the recorded process lives the claim must stay, or a second engine could be started
  // beside it.
  EXPECT_EQ(Claim("es"), engine.InstanceToken);
}

TEST_F(Lifecycle, AForcedStopMustBeConfirmed) {
  const domain::Runtime engine = Activate("es");
  // Without the acknowledgement nothing is signalled, yet the refusal is audited.
  EXPECT_THAT(manager->ForceStop(ctx, kActor, "es", false), FailsAs(ErrNeedsConfirmation));
  EXPECT_EQ(AuditTrail("es").back(), "force-stop refused: not acknowledged");
  EXPECT_TRUE(Alive(engine));

  EXPECT_OK(manager->ForceStop(ctx, kActor, "es", true));
  ExpectStopped(engine);
  EXPECT_FALSE(FileExists(engine.QMPSocket)) << "the engine was not left to quit by itself";
}

TEST_F(Lifecycle, AForcedStopKillsOnlyItsOwnEngineWhenAnotherAnswersItsSocket) {
  Define("other");
  const domain::Runtime engine = Activate("es"), other = Activate("other");
  ASSERT_OK(RemoveFile(engine.QMPSocket));
  // The monitor path of "es" now leads to the engine of "other". An order sent there without
  // checking who answers would stop the wrong guest.
  ASSERT_EQ(symlink(other.QMPSocket.c_str(), engine.QMPSocket.c_str()), 0);

  // A shutdown has to go through the socket and is therefore refused. The forced stop can still
  // end the process named in the record.
  EXPECT_THAT(manager->Shutdown(ctx, kActor, "es"), FailsAs(ErrNotOwned));
  EXPECT_OK(manager->ForceStop(ctx, kActor, "es", true));

  ExpectStopped(engine);
  EXPECT_TRUE(Alive(other));
}

TEST_F(Lifecycle, AForcedStopOfAGoneEngineOnlyTidiesUp) {
  const domain::Runtime engine = Activate("es");
  // The engine ends without the manager's doing, so the record and the claim still name it when
  // the stop begins.
  ASSERT_OK(KillEngine(engine));
  EXPECT_OK(manager->ForceStop(ctx, kActor, "es", true));
  ExpectStopped(engine);
}

TEST_F(Lifecycle, DeactivationStopsWhatRunsAndReleasesWhatIsLeft) {
  // Without force the guest is shut down, with force the engine is stopped, and both leave the
  // desired state inactive. The second round also shows that a deactivated Execution Space can be
  // activated again.
  for (bool force : {false, true}) {
    const domain::Runtime engine = Activate("es");
    EXPECT_OK(manager->Deactivate(ctx, kActor, "es", force));
    ExpectStopped(engine);
    EXPECT_EQ(Definition("es").DesiredState, domain::kDesiredInactive);
    EXPECT_THAT(AuditTrail("es").back(), StartsWith(force ? "force-stop succ" : "shutdown succ"));
  }

  // There is nothing left to stop here, so only the claim is released, and the trail says so.
  ASSERT_OK(KillEngine(Activate("es")));
  EXPECT_OK(manager->Deactivate(ctx, kActor, "es", false));
  EXPECT_EQ(Claim("es"), "");
  EXPECT_EQ(AuditTrail("es").back(), "deactivate success: already stopped");
}

TEST_F(Lifecycle, ALockHoldsBackTheLoadUntilItIsLifted) {
  Activate("es");
  // A malformed lock is turned away without an audit entry, unlike the refused lock further down.
  EXPECT_FALSE(manager->Lock(ctx, kActor, "es", {"Not A Word", "bob"}).ok());
  // The time is left empty, and the next check shows that the manager fills it in.
  ASSERT_OK(manager->Lock(ctx, kActor, "es", {"maintenance", "bob", {}, "new disks"}));
  EXPECT_FALSE(Definition("es").Lock.value().Since.IsZero());

  EXPECT_THAT(manager->SystemLoad(ctx, kActor, "es"), FailsAs(domain::ErrLocked));
  EXPECT_EQ(Must(manager->Query(ctx, "es")).Runtime.Observed, domain::kObservedPaused);
  EXPECT_THAT(manager->Lock(ctx, kActor, "es", {"mine", "ann"}), FailsAs(domain::ErrLocked));
  // Only the last argument differs between the two unlocks. Someone other than the holder needs it
  // to lift the lock.
  EXPECT_THAT(manager->Unlock(ctx, kActor, "es", "ann", false), FailsAs(domain::ErrLocked));
  EXPECT_OK(manager->Unlock(ctx, kActor, "es", "ann", true));
  EXPECT_OK(manager->SystemLoad(ctx, kActor, "es"));

  // The held-back load counts as a failure, while the lock and unlock that were turned away count
  // as refused.
  EXPECT_THAT(AuditTrail("es"),
              ElementsAre(StartsWith("activate"), "lock success: maintenance: new disks",
                          StartsWith("system-load failure: cannot load it"),
                          StartsWith("lock refused: cannot lock it"),
                          StartsWith("unlock refused: cannot unlock it"),
                          "unlock success: lifted as an administrator", "system-load success: "));
}

TEST_F(Lifecycle, TheLoadWaitsForAClientOnItsDisplay) {
  LoopbackPort port;
  space.Consoles = {{"tn3270", domain::kConsole3270, "fe.0.0700", {"127.0.0.1", port.number()}}};
  space.SystemLoad.ConsoleWait = "fe.0.0700";
  Put(space);
  // The definition holds a single console, yet it is found at index 1, because the list starts
  // with one that is not configured here.
  EXPECT_EQ(Must(manager->Consoles(ctx, "es")).at(1).Status, kConsoleInactive);
  Activate("es");
  EXPECT_EQ(Must(manager->Consoles(ctx, "es")).at(1).Status, kConsoleListening);

  EXPECT_THAT(manager->SystemLoad(ctx, kActor, "es"), FailsAs(store::ErrConflict));
  // The connection is held until the test ends, since the load requires a client to be present.
  const UniqueFd client = port.Connect();
  // The engine may notice the client a moment after the connect returns, so the load is tried
  // until it succeeds.
  EXPECT_TRUE(Eventually([&] { return manager->SystemLoad(ctx, kActor, "es").ok(); }));

  // The old engine's lingering connection does not keep the next one from its port.
  ASSERT_OK(manager->Shutdown(ctx, kActor, "es"));
  Activate("es");
}

TEST_F(Lifecycle, OnlyARunningMachineWithoutChannelDevicesHasAScreen) {
  // The architecture is registered without an engine, which is enough for questions about its
  // console and screen.
  config.Architectures.Register({.Arch = domain::Architecture("pc"), .Machines = {"q35"}});
  Restart();
  EXPECT_THAT(manager->ScreenFor(ctx, "es"),
              FailsWith("a s390x Execution Space has no screen; its console is the operator "
                        "console"));
  EXPECT_EQ(Must(manager->Console(ctx, "es")).Protocol, "sclp-console");

  // There is no engine for such a machine, so a running one changes its definition.
  const domain::Runtime engine = Activate("es");
  space.Architecture = domain::Architecture("pc");
  Put(space);
  EXPECT_EQ(Must(manager->Console(ctx, "es")).Protocol, "serial");
  EXPECT_THAT(manager->ScreenFor(ctx, "es"), FailsWith(HasSubstr("started without a screen")));
  // An empty ordinary file is enough, so the lookup gives back the path without connecting to it.
  const std::string screen = dir.Write("state/execution-spaces/es/screen.sock", "");
  EXPECT_EQ(Must(manager->ScreenFor(ctx, "es")), screen);
  ASSERT_OK(KillEngine(engine));
  // The file is still there, so it is the missing engine that decides.
  EXPECT_THAT(manager->ScreenFor(ctx, "es"), FailsWith("the Execution Space is not running"));
}

TEST_F(Lifecycle, AConsoleListensOnlyOnAnAddressOfThisHost) {
  // With the trial listen off, the result does not depend on whether the port is free.
  auto check = [&](const std::string& address) {
    space.Consoles = {{"tn3270", domain::kConsole3270, "fe.0.0700", {address, 3270}}};
    return manager->CheckConsoleEndpoints(ctx, space, node, /*trial_listen=*/false);
  };
  const std::string own = RunTool({"hostname", "--all-ip-addresses"});
  if (Fields(own).empty()) GTEST_SKIP() << "needs a network interface";
  for (std::string_view address : Fields(own)) EXPECT_OK(check(std::string(address)));
  // This address comes from a block reserved for documentation, so no interface should carry it.
  EXPECT_THAT(check("203.0.113.77"), FailsWith(HasSubstr("203.0.113.77")));
}

TEST_F(Lifecycle, MoveOrdersPassTheGateAndAreAudited) {
  EXPECT_EQ(Must(manager->ActivateIncoming(ctx, kActor, "es")).Observed, domain::kObservedUnknown);
  auto order = [&](const std::string& command, const json::Value& arguments = {}) {
    return manager->MigrationQMP(ctx, kActor, "es", command, arguments);
  };
  const std::string move_dir = manager->layout().MigrationDir("es");
  EXPECT_TRUE(FileExists(move_dir));

  // The query passes the gate but leaves no audit entry, as the list at the end shows.
  EXPECT_EQ(Must(order("query-status"))["status"], "inmigrate");
  EXPECT_OK(order("stop"));
  EXPECT_THAT(order("quit"), FailsWith("not an order a move may give the engine: quit"));
  // The path lies outside the move's own directory, so the gate refuses it before the engine sees
  // the order.
  EXPECT_THAT(order("migrate-incoming", {{"uri", "unix:" + Record("es").QMPSocket}}),
              FailsAs(ErrNotAMoveOrder));
  const auto unsupported = order("migrate-incoming", {{"uri", "unix:" + move_dir + "/in.sock"}});
  ASSERT_FALSE(unsupported.ok());
  // An error reply from the engine proves that the path inside the move's directory passed the
  // gate. The trail therefore has "refused" for the gate and "failure" for the engine.
  EXPECT_NE(unsupported.error().As<qmp::ErrorReply>(), nullptr);

  EXPECT_THAT(AuditTrail("es"),
              ElementsAre(StartsWith("activate-incoming success"), "migration-qmp success: stop",
                          "migration-qmp refused: quit",
                          StartsWith("migration-qmp refused: migrate-incoming: \""),
                          StartsWith("migration-qmp failure: migrate-incoming: qmp: ")));
}

TEST_F(Lifecycle, ADrainStopsWhatRunsAndReportsWhatWillNot) {
  const DrainReport idle = Must(manager->Drain(ctx, kActor, false));
  EXPECT_EQ(idle.DrainSummary(), "no Execution Space was running");
  // With nothing to drain the outcomes are encoded as null, not as an empty list, so readers of
  // the JSON must accept both.
  EXPECT_THAT(json::Encode(idle), EndsWith(R"("outcomes":null,"remaining":0})"));

  CancelSource gone;
  gone.Cancel();
  EXPECT_THAT(manager->Drain(gone.context(), kActor, false), FailsAs(ErrCanceled));

  // They are defined as b, then a, but the report lists a first, so its order does not follow the
  // order of definition.
  for (const char* name : {"b", "a"}) Define(name);
  // The record still names this engine, but it is dead. The drain leaves it out, which is why the
  // summary says 1 of 2 and not 1 of 3.
  ASSERT_OK(KillEngine(Activate("es")));
  const domain::Runtime willing = Activate("a");
  const domain::Runtime stubborn = Activate("b");
  // Without its monitor socket the engine cannot be asked to shut down, so only force can end it.
  ASSERT_OK(RemoveFile(stubborn.QMPSocket));

  const DrainReport asked = Must(manager->Drain(ctx, kActor, false));
  EXPECT_EQ(asked.DrainSummary(), "1 of 2 Execution Space(s) stopped; still running: [b]");
  EXPECT_THAT(json::Encode(asked),
              AllOf(HasSubstr(R"([{"execution_space_id":"a","name":"a","result":"shut-down"},)"
                              R"({"execution_space_id":"b","name":"b","result":"still-running",)"
                              R"("detail":"qmp: dial)"),
                    EndsWith(R"("remaining":1})")));
  ExpectStopped(willing);
  EXPECT_TRUE(Alive(stubborn));

  const DrainReport forced = Must(manager->Drain(ctx, kActor, true));
  EXPECT_EQ(forced.DrainSummary(), "1 Execution Space(s) stopped");
  EXPECT_EQ(forced.Outcomes.at(0).Result, kDrainForceStopped);
  // Even with force the guest is asked first, and the reason that failed is kept in the detail.
  EXPECT_THAT(forced.Outcomes.at(0).Detail, StartsWith("the guest did not shut down: "));
  ExpectStopped(stubborn);
}

}  // namespace
}  // namespace tormel::runtime
