/*
 * Checks how a reconcile pass brings stored records and claims into line with the engine processes
 * that really exist. Most tests first create a disagreement, by killing an engine or changing the
 * stores directly, and then compare the findings of a pass. A pass that may not act still corrects
 * records and releases stale claims; one that may act also starts engines again. Each pass changes
 * what the next one sees, so the order of the calls within a test matters. The last tests turn to
 * autostart and to retiring stored profiles, where one failure must not hide or destroy the rest.
 */
#include <sys/resource.h>

#include "internal/runtime/process_identity.h"
#include "pkg/base/json_form.h"
#include "test/runtime/suite.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

class Reconcile : public NodeTest {
 protected:
  // "<name>|<observed state>|<action>|<error>" for each finding.
  std::vector<std::string> Pass(bool act) {
    // A finding for "es" with state "failed", action "released stale claim" and no error becomes
    // "es|failed|released stale claim|"; the closing bar shows that the error is empty. Must
    // covers only a failure of the pass as a whole.
    std::vector<std::string> findings;
    const ReconcileReport report = Must(manager->Reconcile(ctx, "tormeld", act));
    for (const ReconcileFinding& found : report.Findings) {
      findings.push_back(
          fmt::format("{}|{}|{}|{}", found.Name, found.Observed, found.Action, found.Error));
    }
    return findings;
  }
};

TEST_F(Reconcile, ARestartedDaemonAdoptsTheEnginesThatLiveOn) {
  Define("unclaimed");
  Define("idle");
  const domain::Runtime engine = Activate("es"), unclaimed = Activate("unclaimed");
  // Only "es" is loaded, so it is expected as running while "unclaimed" stays paused.
  ASSERT_OK(manager->SystemLoad(ctx, kActor, "es"));
  // The engine lives on without its claim. The pass has to claim it again under the token the
  // engine already has, not a new one.
  ASSERT_OK(stores.claims.ReleaseActivation(ctx, "unclaimed"));

  Restart();

  EXPECT_THAT(Pass(true), ElementsAre("es|running||", "unclaimed|paused|reclaimed|", "idle|||"));
  EXPECT_EQ(Claim("unclaimed"), unclaimed.InstanceToken);
  EXPECT_THAT(manager->Activate(ctx, kActor, "es"), FailsAs(store::ErrAlreadyActive));
  EXPECT_OK(Must(manager->ConsoleTapFor(ctx, "es"))->Write(ctx, "hello again\n"));
  EXPECT_OK(manager->Shutdown(ctx, kActor, "es"));
  ExpectStopped(engine);
}

TEST_F(Reconcile, RecordsAKilledEngineAndStartsItAgainOnlyWhenAsked) {
  ASSERT_OK(KillEngine(Activate("es")));

  EXPECT_THAT(Pass(false), ElementsAre("es|failed|released stale claim|"));
  EXPECT_EQ(Record("es").LastError, "process disappeared while TORMEL was not watching");
  EXPECT_EQ(Record("es").PID, 0);
  EXPECT_EQ(Claim("es"), "");

  // With its volume gone the engine cannot start. The failure is reported in the finding, and the
  // next pass tries again once the volume is back.
  ASSERT_OK(RemoveFile(dir.Path("pool/es.ckd")));
  EXPECT_THAT(Pass(true), ElementsAre(HasSubstr("|activation failed|the volumes")));
  dir.Write("pool/es.ckd", BlankEckdVolume(10));
  EXPECT_THAT(Pass(true), ElementsAre("es|paused|activated|"));
  EXPECT_TRUE(Alive(Record("es")));
}

TEST_F(Reconcile, LoadsWhatAFinishedInstallationLeftOnDisk) {
  // With a one-time load device set, an engine that ended counts as a finished installation: the
  // state is "inactive" without an error, not "failed". The acting pass then loads as well as
  // activates, which gives "running" instead of "paused".
  space.SystemLoad.BootOnce = "dasd0";
  Put(space);
  ASSERT_OK(KillEngine(Activate("es")));

  EXPECT_THAT(Pass(false), ElementsAre("es|inactive|released stale claim|"));
  EXPECT_EQ(Record("es").LastError, "");
  EXPECT_THAT(Pass(true), ElementsAre("es|running|activated and loaded what was installed|"));
  EXPECT_FALSE(Record("es").LoadedFromMedium);
}

TEST_F(Reconcile, ReleasesTheClaimOfAnActivationThatDiedWithItsDaemon) {
  // A claim without any runtime record, so the observed state in the finding is empty.
  ASSERT_OK(stores.claims.ClaimActivation(ctx, "es", "never-recorded"));
  EXPECT_THAT(Pass(false), ElementsAre("es||released stale claim|"));
  EXPECT_EQ(Claim("es"), "");
}

TEST_F(Reconcile, AReusedProcessIdIsNotTheEngine) {
  Background stranger(ToolCommand({"sleep", "600"}));
  // The process id is alive but the start time is one tick off: a process started at tick 5000 is
  // recorded with 4999. Both must match for a process to be taken for the engine.
  const domain::Runtime record{.ExecutionSpaceID = "es",
                               .PID = stranger.pid(),
                               .StartTicks = Must(ReadProc(stranger.pid())).StartTicks - 1,
                               .Observed = domain::kObservedRunning};
  ASSERT_OK(stores.runtimes.PutRuntime(ctx, record));
  EXPECT_THAT(Pass(false), ElementsAre("es|failed||"));

  // The pass has marked the record as failed, so it is written anew to make ForceStop face the
  // stranger's process id too.
  ASSERT_OK(stores.runtimes.PutRuntime(ctx, record));
  EXPECT_OK(manager->ForceStop(ctx, kActor, "es", true));
  EXPECT_TRUE(Must(ReadProc(stranger.pid())).Alive);
}

TEST_F(Reconcile, AnEngineThatCannotBeCheckedIsNotGivenUp) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  const domain::Runtime engine = Activate("es");
  rlimit usual;
  getrlimit(RLIMIT_NOFILE, &usual);
  // Only the soft limit drops to zero. The hard limit stays, so the process may raise the soft one
  // again.
  const rlimit exhausted{0, usual.rlim_max};

  setrlimit(RLIMIT_NOFILE, &exhausted);
  const Result<ReconcileReport> report = manager->Reconcile(ctx, "tormeld", false);
  // The limit is restored before the report is examined, because the checks below need descriptors
  // themselves.
  setrlimit(RLIMIT_NOFILE, &usual);

  EXPECT_THAT(Must(report).Findings.at(0).Error, EndsWith("too many open files"));
  // Not being able to look is no proof of death: record and claim stay as they were.
  EXPECT_EQ(Record("es").PID, engine.PID);
  EXPECT_EQ(Claim("es"), engine.InstanceToken);
}

TEST_F(Reconcile, LeavesOtherNodesAlone) {
  space.Autostart = true;
  Put(space);
  const domain::Runtime engine = Activate("es");
  // From here the node is no longer local. Drain, autostart and reconcile must all pass over it,
  // so even the claim of the killed engine remains.
  RunSQL("UPDATE nodes SET kind = 'remote'");

  EXPECT_THAT(Must(manager->Drain(ctx, kActor, true)).Outcomes, IsEmpty());
  ASSERT_OK(KillEngine(engine));
  EXPECT_OK(manager->Autostart(ctx, "tormeld"));
  EXPECT_THAT(json::Encode(Must(manager->Reconcile(ctx, "tormeld", true))),
              EndsWith(R"("findings":null})"));
  EXPECT_EQ(Claim("es"), engine.InstanceToken);
}

TEST_F(Reconcile, AutostartTriesEveryMarkedOneAndNamesAllFailures) {
  for (const std::string name : {"bad1", "loaded", "bad2", "waiting", "already"}) {
    domain::ExecutionSpace marked = Define(name);
    marked.Autostart = true;
    // Without a load device the engine is activated but not loaded, and ends up paused.
    if (name == "waiting") marked.SystemLoad = {};
    if (name.starts_with("bad")) marked.Devices[0].Volume += ".gone";
    Put(marked);
  }
  Activate("already");

  // The pattern allows one name for each failure and nothing between or after them. "loaded" lies
  // between the two bad ones, so its running state below shows that the first failure did not end
  // the round.
  EXPECT_THAT(manager->Autostart(ctx, "tormeld"),
              FailsWith(::testing::MatchesRegex(
                  R"(autostart incomplete: \[bad1: [^:]*:[^:]* bad2: [^:]*:[^:]*\])")));

  const NodeStatus system = Must(manager->QuerySystem(ctx, node.ID));
  std::vector<std::string> states;
  for (const auto& status : system.ExecutionSpaces) states.push_back(status.Runtime.Observed.str());
  // The first state is that of "es", which is not marked and stays inactive. Three of the six have
  // an engine, which makes the node partial.
  EXPECT_THAT(states,
              ElementsAre("inactive", "inactive", "running", "inactive", "paused", "paused"));
  EXPECT_EQ(system.Node.State, domain::kNodePartial);
}

TEST_F(Reconcile, ProfilesAreDroppedOnlyOnceAllAreWrittenOut) {
  const std::string old_document = dir.Write("state/profiles/web.yaml", "");
  RunSQL(fmt::format(
      "INSERT INTO execution_space_profiles (id, node_id, name, spec, created_at, updated_at) "
      "VALUES ('p1', '{}', 'Web', 'broken', '', '')",
      node.ID));
  // The spec "broken" cannot be read, so the export fails and the old document must still be
  // there.
  EXPECT_THAT(manager->RetireProfiles(ctx), FailsWith(StartsWith("profile Web: ")));
  EXPECT_TRUE(FileExists(old_document));

  RunSQL(R"(UPDATE execution_space_profiles SET spec = '{"vcpus":2}')");
  const std::string exported = dir.Path("state/profiles-retired/web.yaml");
  EXPECT_THAT(Must(manager->RetireProfiles(ctx)), ElementsAre(exported));
  EXPECT_EQ(Must(ReadFile(exported)).substr(276), "vcpus: 2\n");
  EXPECT_FALSE(FileExists(dir.Path("state/profiles")));
  // A second call finds nothing left to export and succeeds with an empty list.
  EXPECT_THAT(Must(manager->RetireProfiles(ctx)), IsEmpty());
}

}  // namespace
}  // namespace tormel::runtime
