/*
 * Starts Execution Spaces through the manager and then looks at what the kernel, the stores, the
 * audit trail and the logs say about the outcome. An activation can end in three ways here:
 * refused before anything runs, failed after the Execution Space was claimed, or successful with a
 * paused engine. FailedStart holds the checks that the failure cases share, and ExpectPlacement
 * those of the two processor cases. Tests shape a start by changing the fixture's space, node or
 * config first. A changed space has to be stored with Put, and a changed config reaches the
 * manager through Restart or ScriptEngine.
 */
#include <sched.h>
#include <sys/wait.h>

#include <filesystem>
#include <future>

#include "internal/launcher/shell_quote.h"
#include "internal/runtime/process_identity.h"
#include "pkg/ckd/qcow2.h"
#include "pkg/ckd/test_image.h"
#include "pkg/domain/fixtures.h"
#include "pkg/resources/fake_service.h"
#include "test/runtime/suite.h"
#include "test/support/loopback.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

// The kernel ends each item of environ and cmdline with a NUL, so the text returned for those
// files contains NULs and callers split on them.
std::string ProcFile(int64_t pid, std::string_view name) {
  return Must(ReadFile(fmt::format("/proc/{}/{}", pid, name)));
}

std::string ProcLink(int64_t pid, std::string_view name) {
  return std::filesystem::read_symlink(fmt::format("/proc/{}/{}", pid, name));
}

mode_t ModeOf(const std::string& path) { return Must(StatFile(path)).st_mode & 0777; }

// Running or not yet reaped, whichever thread started them.
bool HasChildren() {
  // waitid succeeds with WNOHANG even if no child has exited yet, and fails with ECHILD once there
  // are no children at all. WNOWAIT leaves an exited child in place, so this probe doesn't take
  // its exit status away from the code that is waiting for it.
  siginfo_t ignored;
  return waitid(P_ALL, 0, &ignored, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Takes a thread id, since Linux keeps affinity per thread. The list comes out in ascending order,
// which lets callers compare it directly with a list built from AllowedCPUs.
CPUList AffinityOf(int64_t thread) {
  cpu_set_t mask;
  EXPECT_EQ(sched_getaffinity(thread, sizeof mask, &mask), 0);
  CPUList cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  return cpus;
}

class Activation : public NodeTest {
 protected:
  // Activation fails, is audited so, and leaves neither a claim nor a process.
  Error FailedStart() {
    // Works on "es" alone, so a test that wants another kind of guest has to store it under that
    // ID. The desired state stays active although the start failed; a refusal, by contrast, leaves
    // it as it was.
    const Result<domain::Runtime> started = manager->Activate(ctx, kActor, "es");
    if (started.ok()) throw std::runtime_error("the activation succeeded");
    EXPECT_EQ(AuditTrail("es").back(), "activate failure: " + started.error().message());
    EXPECT_EQ(Claim("es"), "");
    EXPECT_EQ(Definition("es").DesiredState, domain::kDesiredActive);
    // Polled, because the engine may be reaped by another thread shortly after Activate has
    // returned. The check covers children of the whole test process, so no other child may be
    // running at this point.
    EXPECT_TRUE(Eventually([] { return !HasChildren(); }));
    return started.error();
  }

  // Reserves the last processor that this process may use, and checks the engine's threads.
  void ExpectPlacement() {
    // With processors 0 to 3 allowed, 3 is reserved and 0, 1, 2 remain: the I/O thread must sit on
    // 3 alone and both virtual processors on 0 to 2. With a single allowed processor the remainder
    // would be empty, so callers check the number first.
    CPUList others = AllowedCPUs();
    const int reserved = others.back();
    others.pop_back();
    node.VSAP = {.Enabled = true, .CPUs = std::to_string(reserved), .Threads = 1};
    // The node must be stored before the activation, as the changed fixture member alone is not
    // what the stores hold.
    Must(stores.nodes.PutNode(ctx, node));
    Activate("es");

    const EngineConnection engine = Must(ManagerPeer::Monitor(*manager, ctx, "es"));
    const auto assists = Must(qmp::IOThreads(ctx, *engine.monitor));
    const auto vcpus = Must(qmp::VCPUThreads(ctx, *engine.monitor));
    EXPECT_THAT(AffinityOf(assists.at(0).ThreadID), ElementsAre(reserved));
    EXPECT_EQ(AffinityOf(vcpus.at(0).ThreadID), others);
    EXPECT_EQ(AffinityOf(vcpus.at(1).ThreadID), others);
  }

  // Computed once, when the fixture is built. It stays usable after a Restart that keeps the state
  // directory.
  const std::string engine_log = manager->layout().EngineLogPath("es");
};

TEST_F(Activation, EndsPausedClaimedAuditedAndPublished) {
  resources::FakeService shares(config.ResourceSocket);
  // Subscribed before the activation, so the change it publishes is waiting in the queue when it
  // is taken below.
  Subscription<Change> changes = manager->Broker().Subscribe();

  const domain::Runtime record = Activate("es");

  EXPECT_EQ(record.Observed, domain::kObservedPaused);
  EXPECT_TRUE(Alive(record));
  EXPECT_EQ(Record("es").Observed, domain::kObservedPaused);
  EXPECT_THAT(record.InstanceToken, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(Claim("es"), record.InstanceToken);
  // Exactly one entry is expected, and it carries the engine's command line. The token in that
  // line is the same one that the claim and the runtime record hold, which ties the process to its
  // claim.
  EXPECT_THAT(AuditTrail("es"),
              ElementsAre(AllOf(StartsWith("activate success: " + config.Binary + " -"),
                                HasSubstr("id=bdn-instance-" + record.InstanceToken))));
  EXPECT_THAT(Must(changes.Take(Patiently())),
              ::testing::FieldsAre(::testing::_, node.ID, "es", domain::kObservedPaused,
                                   domain::kDesiredActive, "activated"));
  EXPECT_THAT(shares.requests(), ElementsAre(HasSubstr(fmt::format("\"pid\":{},", record.PID))));
  // The write succeeds without anybody having attached, so activation itself must have connected
  // the console tap.
  EXPECT_OK(Must(manager->ConsoleTapFor(ctx, "es"))->Write(ctx, "connected already\n"));
}

TEST_F(Activation, GivesTheEngineNothingOfTheDaemon) {
  // Opened the way a careless library would.
  const UniqueFd inheritable(open(dir.Write("daemon-file", "").c_str(), O_RDONLY));
  // Stands for the log of an earlier run, to show below that a start replaces the file and does
  // not append to it.
  dir.Write("state/execution-spaces/es/execution-space.log", "the previous start");

  const int64_t pid = Activate("es").PID;

  // The length is given because the string ends in a NUL: six characters and the terminator make
  // 7. Without it the constructor would stop before the NUL and the comparison would fail.
  EXPECT_EQ(ProcFile(pid, "environ"), std::string("LANG=C\0", 7));
  // A process whose session ID equals its own PID leads a session of its own, so signals meant for
  // the daemon's terminal session don't reach it.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_EQ(ProcFile(pid, "oom_score_adj"), "300\n");
  EXPECT_EQ(ProcLink(pid, "cwd"), manager->layout().ExecutionSpaceDir("es"));
  EXPECT_EQ(ProcLink(pid, "fd/0"), "/dev/null");
  EXPECT_EQ(ProcLink(pid, "fd/1"), engine_log);
  EXPECT_EQ(ProcLink(pid, "fd/2"), engine_log);
  EXPECT_THAT(Must(ReadFile(engine_log)), Not(HasSubstr("the previous start")));
  for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
    // The engine may close a descriptor between the listing and this read. The overload with an
    // error code then returns an empty path, which passes both checks, where the other overload
    // would throw.
    std::error_code closed_meanwhile;
    EXPECT_THAT(std::filesystem::read_symlink(fd, closed_meanwhile).string(),
                AllOf(Not(HasSubstr("daemon-file")), Not(HasSubstr("state.db"))));
  }
}

TEST_F(Activation, KeepsFilesPrivateAndAddsTheConfiguredEnvironment) {
  config.ChildEnv = {"TZ=UTC"};
  Restart();
  // The empty last element comes from the NUL that ends the final variable. The configured
  // variable is added after LANG=C and does not replace it.
  EXPECT_THAT(Split(ProcFile(Activate("es").PID, "environ"), '\0'),
              ElementsAre("LANG=C", "TZ=UTC", ""));
  EXPECT_EQ(ModeOf(manager->layout().ExecutionSpaceDir("es")), 0700u);
  EXPECT_EQ(ModeOf(engine_log), 0600u);
}

// Four threads race for one claim. The losers must get an error that already names the winner's
// process, so a caller can find the running engine from the refusal.
TEST_F(Activation, OfSeveralAtOnceExactlyOneStartsAnEngine) {
  std::vector<std::future<Result<domain::Runtime>>> attempts;
  for (int i = 0; i < 4; ++i) {
    attempts.push_back(
        std::async(std::launch::async, [&] { return manager->Activate(ctx, kActor, "es"); }));
  }
  int started = 0;
  for (auto& attempt : attempts) {
    const Result<domain::Runtime> result = attempt.get();
    // Adds 1 for a success and 0 for a refusal, so the sum has to be 1 however the threads are
    // scheduled.
    started += result.ok();
    if (result.ok()) continue;
    EXPECT_THAT(result, FailsAs(store::ErrAlreadyActive));
    EXPECT_THAT(result, FailsWith("Execution Space is already active: es"));
    EXPECT_EQ(result.error().As<domain::Runtime>()->PID, Record("es").PID);
  }
  EXPECT_EQ(started, 1);
  // This holds only if the last entry belongs to a loser, that is, if the winner's success is
  // recorded before the losers have all been answered.
  EXPECT_EQ(AuditTrail("es").back(), "activate refused: Execution Space is already active");
}

TEST_F(Activation, IsRefusedBeforeAnythingStarts) {
  // Takes any matcher for the result. Unlike FailedStart it expects the word "refused" in the
  // audit and no runtime record. A failed ASSERT in here leaves the lambda and not the test, so
  // the later cases still run.
  auto expect_refusal = [&](const auto& failure) {
    const Result<domain::Runtime> refused = manager->Activate(ctx, kActor, "es");
    ASSERT_THAT(refused, failure);
    EXPECT_EQ(AuditTrail("es").back(), "activate refused: " + refused.error().message());
    EXPECT_THAT(stores.runtimes.GetRuntime(ctx, "es"), FailsAs(store::ErrNotFound));
  };

  ASSERT_OK(manager->Lock(ctx, kActor, "es", {"maintenance", "bob"}));
  expect_refusal(FailsAs(domain::ErrLocked));
  ASSERT_OK(manager->Unlock(ctx, kActor, "es", "bob", false));

  // The test itself listens on the port, so the console cannot have it. The definition is valid
  // otherwise.
  LoopbackPort taken;
  taken.Listen();
  domain::ExecutionSpace changed = space;
  changed.Consoles = {{"tn3270", domain::kConsole3270, "fe.0.0700", {"127.0.0.1", taken.number()}}};
  Put(changed);
  expect_refusal(FailsAs(ErrConsoleEndpointInUse));
  // The same definition passes without the trial, so it is the attempt to listen that discovers
  // the occupied port.
  EXPECT_OK(manager->CheckConsoleEndpoints(ctx, changed, node, /*trial_listen=*/false));

  // The console of this definition still points at the occupied port, yet the error must be about
  // vcpus: the definition is validated before the port is tried.
  changed.VCPUs = 0;
  Put(changed);
  expect_refusal(FailsWith(HasSubstr("vcpus")));
  // After three refusals the desired state is still inactive, so a refusal does not leave a wish
  // behind that would be acted on later.
  EXPECT_EQ(Definition("es").DesiredState, domain::kDesiredInactive);

  Put(space);
  // The sound definition is back, so the foreign claim is the one obstacle left. It must survive
  // the refusal: giving it up would let a second engine start beside its holder.
  ASSERT_OK(stores.claims.ClaimActivation(ctx, "es", "somebody else's"));
  expect_refusal(FailsAs(store::ErrAlreadyActive));
  EXPECT_EQ(Claim("es"), "somebody else's");
}

TEST_F(Activation, NeedsItsVolumes) {
  ASSERT_OK(RemoveFile(dir.Path("pool/es.ckd")));
  EXPECT_THAT(FailedStart().message(), EndsWith(R"(dasd0 needs "es.ckd" in pool "default")"));
}

TEST_F(Activation, RefusesVolumesThatTheEngineCannotUseAsTheyAre) {
  space.Devices.push_back(
      {"img", "img", domain::kDeviceVirtioBlk, "default", "img.qcow2", domain::kFormatQCOW2});
  space.Devices.back().DevNo = "fe.0.0200";
  Put(space);
  // The overlay takes its data from es.ckd, a volume that the definition does not mention for this
  // device. The image is refused for that reference, although its format is the one declared.
  Must(ckd::CreateOverlay(dir.Path("pool/img.qcow2"), dir.Path("pool/es.ckd"), "raw", 4096));
  EXPECT_THAT(FailedStart().message(),
              StartsWith("conflict: volume default/img.qcow2 is a qcow2 image that takes its data "
                         "from another file"));

  // Given both IDs of the fixture's space, so that Put replaces that definition and FailedStart
  // looks at the right one.
  domain::ExecutionSpace mvs = ValidS370Space();
  mvs.ID = "es";
  mvs.ExecutionSpaceID = space.ExecutionSpaceID;
  mvs.Devices[0].Format = domain::kFormatCCKD;
  Put(mvs);
  // A plain CKD image under a device that declares the compressed format. The refusal has to come
  // before the overlay is created, or a wrong format would leave a stray file in the pool.
  dir.Write("pool/mvsres.ckd", ckd::fixture::PlainImage({ckd::fixture::Track(0, {}), ""}));
  EXPECT_EQ(FailedStart().message(),
            "conflict: default/mvsres.ckd is not a compressed CKD volume; give the device the "
            "format raw");
  EXPECT_FALSE(FileExists(dir.Path("pool/mvsres.ckd.es1.qcow2")));
}

TEST_F(Activation, HandsTheEngineEachISCSIPasswordInAFileOnlyWhileItStarts) {
  // One pool with a password and one without. Two LUNs share the first pool, and the engine must
  // still find a single secret file, because the file belongs to the pool and not to the device.
  node.StoragePools.push_back({.ID = "pool-0000000000000002",
                               .Name = "san",
                               .Kind = domain::kPoolISCSI,
                               .Portal = "127.0.0.1",
                               .Target = "iqn.2026-01.example:disks",
                               .User = "ann",
                               .Password = "s3cret"});
  node.StoragePools.push_back({.ID = "pool-0000000000000003",
                               .Name = "open",
                               .Kind = domain::kPoolISCSI,
                               .Portal = "127.0.0.1",
                               .Target = "iqn.2026-01.example:open"});
  Must(stores.nodes.PutNode(ctx, node));
  for (const auto& [id, pool, lun] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"lun1", "san", "lun1"}, {"lun2", "san", "lun2"}, {"lun3", "open", "lun0"}}) {
    space.Devices.push_back({id, id, domain::kDeviceVirtioBlk, pool, lun, domain::kFormatRaw});
    // The number is taken from the length of the list after the insertion, which keeps the devices
    // apart: the second entry gets fe.0.0202 and the third fe.0.0203.
    space.Devices.back().DevNo = fmt::format("fe.0.02{:02}", space.Devices.size());
  }
  Put(space);
  // The engine starts in its directory: what it finds there is noted before it runs.
  const std::string seen = dir.Path("seen");
  // The relative pattern works because the engine starts in its own directory. For each secret the
  // script notes the name, the mode and the content, and echo adds the newline that the file
  // itself lacks. With exec the engine keeps the script's PID, the one that the manager started.
  ScriptEngine(fmt::format(
      "for f in iscsi-*.secret; do stat -c '%n %a' \"$f\"; cat \"$f\"; echo; done > {}\n"
      "exec $engine \"$@\"",
      seen));
  // Whether the engine takes the LUNs does not matter here.
  const Result<domain::Runtime> started = manager->Activate(ctx, kActor, "es");
  // An exact comparison, so a file for the pool without a password would show up here as well.
  EXPECT_EQ(Must(ReadFile(seen)), "iscsi-san.secret 600\ns3cret\n");
  EXPECT_FALSE(FileExists(manager->layout().ISCSISecretPath("es", "san")));
  EXPECT_FALSE(FileExists(manager->layout().ISCSISecretPath("es", "open")));
  // The engine is stopped only if it did start; on the other path activation has ended it already.
  if (started.ok()) {
    EXPECT_OK(manager->ForceStop(ctx, kActor, "es", true));
  }
}

TEST_F(Activation, AsksForSwitchesOnlyWhenASwitchProgramIsConfigured) {
  space.Networks[0].Scope = domain::kScopeInternal;
  space.Networks[0].Network = "lab";
  Put(space);
  // Without a switch program the activation succeeds and the engine is merely pointed at the
  // socket path. With one configured, a switch that cannot be started makes the activation fail.
  EXPECT_THAT(ProcFile(Activate("es").PID, "cmdline"),
              HasSubstr("remote.path=" + manager->layout().SwitchSocket("lab")));
  ASSERT_OK(manager->Shutdown(ctx, kActor, "es"));

  config.NetSwitchBinary = "/opt/tormel-netswitch";
  Restart();
  EXPECT_EQ(FailedStart().message(),
            R"(internal network "lab": starting the internal network switch: fork/exec )"
            "/opt/tormel-netswitch: no such file or directory");
}

TEST_F(Activation, LoadsFromAnInstallationMediumOnlyWhenItCanBeRead) {
  // Replaces the preparation of the medium alone and inherits the other services. The kernel goes
  // into the directory it is handed, which is why the command line below contains /es/ipl-kernel.
  struct ReadableMedia : BasicNodeServices {
    Result<std::optional<MediumIPL>> PrepareMediumIPL(const domain::ExecutionSpace&,
                                                      const domain::Node&,
                                                      const std::string& directory) override {
      // The engine loads the kernel: a Linux image's mark is enough for it.
      std::string image(0x11000, '\0');
      // Overwrites six bytes with six, so the image keeps its size. 0x11000 bytes are enough to
      // contain the mark, which ends at 0x1000d.
      image.replace(0x10008, 6, "S390EP");
      TRY(WriteFile(directory + "/ipl-kernel", image));
      return MediumIPL{directory + "/ipl-kernel", "", "rd.dasd=0.0.0100"};
    }
  };
  // An empty file cannot be an ISO 9660 image. That must not stop the activation: the engine
  // starts without the medium and the reason appears in the log.
  dir.Write("pool/dvd.iso", "");
  space.Devices.push_back({"dvd", "dvd", domain::kDeviceInstallationUnit, "default", "dvd.iso",
                           domain::kFormatRaw, /*ReadOnly=*/true});
  space.Devices.back().DevNo = "fe.0.0200";
  space.SystemLoad.BootDevice = "dvd";
  Put(space);
  EXPECT_FALSE(Activate("es").LoadedFromMedium);
  EXPECT_THAT(log.text(), AllOf(HasSubstr("reading the installation medium"),
                                HasSubstr("dvd.iso is not an ISO 9660 image")));
  ASSERT_OK(manager->Shutdown(ctx, kActor, "es"));

  options.services = std::make_shared<ReadableMedia>();
  Restart();
  const domain::Runtime record = Activate("es");
  EXPECT_TRUE(record.LoadedFromMedium);
  const std::string cmdline = ProcFile(record.PID, "cmdline");
  EXPECT_THAT(cmdline,
              AllOf(HasSubstr("-no-reboot"), HasSubstr("/es/ipl-kernel"), HasSubstr("rd.dasd=")));
  // The audit names exactly what was executed, medium and all.
  std::vector<std::string> argv;
  // The final NUL is trimmed, or Split would yield an empty argument at the end and the quoted
  // line would not match. The view needs its explicit length, since "\0" taken as a C string is
  // empty.
  for (std::string_view arg : Split(TrimRight(cmdline, std::string_view("\0", 1)), '\0')) {
    argv.emplace_back(arg);
  }
  EXPECT_EQ(AuditTrail("es").back(), "activate success: " + launcher::Quote(argv));
}

TEST_F(Activation, HandsTheEngineAFreshSeed) {
  space.GuestInit = {.Enabled = true, .User = "ann", .Password = "s3cret"};
  Put(space);
  const std::string seed = manager->layout().GuestSeedPath("es");
  EXPECT_THAT(ProcFile(Activate("es").PID, "cmdline"), HasSubstr("file=" + seed));
  EXPECT_THAT(Must(ReadFile(seed)), HasSubstr("instance-id: es\n"));
}

TEST_F(Activation, PointsToTheLogOfAnEngineThatExits) {
  // The real engine runs with one option too many, complains on its standard error and exits, so
  // its own words must be in the log that the message points to.
  ScriptEngine(R"(exec $engine "$@" -no-such-option)");
  EXPECT_THAT(FailedStart().message(),
              AllOf(StartsWith("Execution Space exited "), EndsWith("; see " + engine_log)));
  EXPECT_THAT(Must(ReadFile(engine_log)), HasSubstr("-no-such-option"));
}

TEST_F(Activation, KillsAnEngineThatNeverAnswers) {
  // Short, since the test has to sit through it. The sleeping process never opens a QMP socket and
  // would outlive the test by far, so its end must come from the manager.
  config.StartTimeout = 200ms;
  ScriptEngine("exec /bin/sleep 600");
  const std::string message = FailedStart().message();
  EXPECT_THAT(message, StartsWith("Execution Space did not answer QMP within 200ms (last error: "));
  // Unlike a refusal, a start that fails this late keeps its runtime record, with the reason in
  // it.
  EXPECT_EQ(Record("es").Observed, domain::kObservedFailed);
  EXPECT_EQ(Record("es").LastError, message);
}

TEST_F(Activation, CleansUpWhenTheCallerGoesAway) {
  ScriptEngine("exec /bin/sleep 600");
  CancelSource caller;
  // Cancels only after the runtime record exists, so the cancellation arrives while activation
  // waits for the engine. The thread is declared after the source it cancels and is therefore
  // joined before that source is destroyed.
  std::jthread leaving([&] {
    EXPECT_TRUE(Eventually([&] { return stores.runtimes.GetRuntime(ctx, "es").ok(); }));
    caller.Cancel();
  });
  EXPECT_THAT(manager->Activate(caller.context(), kActor, "es"), FailsAs(ErrCanceled));
  // Ending the process, releasing the claim and writing the audit entry all happen after the
  // caller's context was cancelled, so none of them may depend on that context.
  EXPECT_FALSE(Alive(Record("es")));
  EXPECT_EQ(Claim("es"), "");
  EXPECT_THAT(AuditTrail("es"), ElementsAre("activate failure: context canceled"));
}

TEST_F(Activation, KillsAnEngineWithAnotherInstanceObject) {
  // The substitution applies to each argument, so the engine runs normally and answers, but its
  // instance object is called bdn-instance-x followed by the token. A process that answers under
  // another name must not be taken for the one that was claimed.
  ScriptEngine(R"(exec $engine "${@/bdn-instance-/bdn-instance-x}")");
  EXPECT_TRUE(FailedStart().Is(ErrNotOwned));
}

TEST_F(Activation, KillsAnEngineThatCannotBeRecorded) {
  // Rejects new rows in runtimes and nothing else, so the claim can still be released and the
  // failure audited, as FailedStart checks.
  RunSQL(
      "CREATE TRIGGER full BEFORE INSERT ON runtimes BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  EXPECT_THAT(FailedStart().message(), HasSubstr("disk full"));
}

TEST_F(Activation, SucceedsWhenOnlyTheFinalRecordCannotBeStored) {
  // Lets the first insert through and rejects just the update to paused. By then the engine is
  // running and recorded with its PID, so losing the update is logged and is no reason to kill the
  // engine.
  RunSQL(
      "CREATE TRIGGER full BEFORE UPDATE ON runtimes WHEN NEW.observed_state = 'paused' "
      "BEGIN SELECT RAISE(FAIL, 'disk full'); END");
  const domain::Runtime record = Activate("es");

  EXPECT_TRUE(Alive(record));
  EXPECT_EQ(Claim("es"), record.InstanceToken);
  EXPECT_EQ(Record("es").PID, record.PID);
  EXPECT_THAT(log.text(), HasSubstr("disk full"));
}

TEST_F(Activation, UsesAOneTimeLoadDeviceOnce) {
  space.SystemLoad.BootOnce = "dasd0";
  Put(space);
  EXPECT_TRUE(Activate("es").LoadedFromMedium);
  // The stored definition forgets the device, so the next start loads as usual, while the applied
  // definition still tells what this run was given.
  EXPECT_EQ(Definition("es").SystemLoad.BootOnce, "");
  EXPECT_EQ(Definition("es").DesiredState, domain::kDesiredActive);
  EXPECT_EQ(Must(stores.runtimes.GetAppliedDefinition(ctx, "es"))->SystemLoad.BootOnce, "dasd0");
}

TEST_F(Activation, ShowsAnISCSIPasswordOnlyToTheStartingEngine) {
  node.StoragePools.push_back({.ID = "pool-2",
                               .Name = "san",
                               .Kind = domain::kPoolISCSI,
                               .Portal = "127.0.0.1",
                               .Target = "iqn.2024-01.example:disks",
                               .User = "chap",
                               .Password = "chap-s3cret"});
  Must(stores.nodes.PutNode(ctx, node));
  space.Devices.push_back(
      {"lun", "lun", domain::kDeviceVirtioBlk, "san", "lun0", domain::kFormatRaw});
  space.Devices.back().DevNo = "fe.0.0200";
  Put(space);
  // The engine opens no iSCSI volume, so the script hands it the line without the disk.
  ScriptEngine(R"(/bin/cp -p iscsi-san.secret seen
first=1; opt=
for a in "$@"; do
  if [ -n "$first" ]; then set --; first=; fi
  case "$a" in -drive|-device) opt="$a"; continue;; esac
  if [ -n "$opt" ]; then
    case "$a" in *drv-lun*) ;; *) set -- "$@" "$opt" "$a";; esac
    opt=; continue
  fi
  set -- "$@" "$a"
done
exec $engine "$@")");

  // The script first copies the secret, with its mode, because the original is gone once
  // activation returns. It then rebuilds its arguments: the first pass empties the list, and each
  // -drive or -device is held back until its value is seen. A value containing drv-lun drops the
  // pair; other pairs are put back in order.
  Activate("es");

  const std::string seen = manager->layout().ExecutionSpaceDir("es") + "/seen";
  EXPECT_EQ(Must(ReadFile(seen)), "chap-s3cret");
  EXPECT_EQ(ModeOf(seen), 0600u);
  EXPECT_FALSE(FileExists(manager->layout().ISCSISecretPath("es", "san")));
  EXPECT_THAT(AuditTrail("es"), ElementsAre(Not(HasSubstr("chap-s3cret"))));
}

TEST_F(Activation, NeverAnswersThePreviousRunsPrompt) {
  space.SystemLoad.AutoReply = {{"PASSWORD?", "s3cret"}};
  Put(space);
  // A prompt left over from an earlier run. It is shown to those who attach, as the backlog, but
  // must not be matched against the automatic replies, or the password would be typed at a guest
  // that never asked.
  dir.Write("state/execution-spaces/es/console.log", "PASSWORD?");
  Activate("es");
  EXPECT_EQ(Must(manager->ConsoleTapFor(ctx, "es"))->Subscribe().Backlog, "PASSWORD?");
  Restart();  // The tap has had its say once it is joined.
  EXPECT_THAT(log.text(), Not(HasSubstr("console question")));
}

TEST_F(Activation, GoesOnWithANoticeWhenMemoryIsOvercommitted) {
  // Starting in this order, small takes 256 MiB and leaves 644, enough for large without a notice.
  // Large takes 512 and leaves 132, too little for the 256 that es needs. The space called idle is
  // defined but not started, and so does not count.
  node.TotalMemoryBytes = 900 * domain::kMiB;
  Must(stores.nodes.PutNode(ctx, node));
  Define("idle");
  Define("small");
  domain::ExecutionSpace large = Define("large");
  large.MemoryMaximumBytes = 512 * domain::kMiB;
  Put(large);

  for (const char* id : {"small", "large", "es"}) Activate(id);

  EXPECT_THAT(AuditTrail("large"), ElementsAre(StartsWith("activate success")));
  EXPECT_THAT(
      AuditTrail("es"),
      ElementsAre(AllOf(StartsWith("activate-overcommitted success: es needs 256 MiB and this Node "
                                   "has 132 MiB free of the 900 MiB it allocates to Execution "
                                   "Spaces, held by large (512 MiB), small (256 MiB). It will"),
                        EndsWith("stopping large would free 512 MiB")),
                  StartsWith("activate success")));
}

TEST_F(Activation, StartsASystem370OnItsOwnEngine) {
  domain::ExecutionSpace mvs = ValidS370Space();
  // A printer alone, so no volume is needed from a pool. The load settings are cleared too, as
  // there is no device left to load from.
  mvs.Devices = {
      {.ID = "prt", .Name = "printer", .Kind = domain::kDeviceS370Printer, .DevNo = "00e"}};
  mvs.SystemLoad = {};
  Put(mvs);

  const domain::Runtime record = Activate(mvs.ID);

  EXPECT_THAT(ProcLink(record.PID, "exe"), EndsWith("/tormel-system-s370x"));
  const ExecutionSpaceStatus status = Must(manager->Query(ctx, mvs.ID));
  EXPECT_EQ(status.Runtime.Observed, domain::kObservedPaused);
  EXPECT_FALSE(status.Info.has_value());
  EXPECT_OK(manager->ForceStop(ctx, kActor, mvs.ID, true));
  ExpectStopped(record);
}

TEST_F(Activation, PlacesThreadsOnTheirProcessors) {
  if (AllowedCPUs().size() < 2) GTEST_SKIP() << "needs two processors";
  ExpectPlacement();
}

TEST_F(Activation, PlacesThreadsWithinTheDaemonsOwnProcessors) {
  const CPUList all = AllowedCPUs();
  // Two processors are needed for the placement itself and a third so that confining the daemon
  // really excludes one.
  if (all.size() < 3) GTEST_SKIP() << "needs three processors";
  auto confine = [](std::span<const int> cpus) {
    RunTool({"taskset", "--pid", "--cpu-list", fmt::format("{}", fmt::join(cpus, ",")),
             std::to_string(getpid())});
  };
  // With 0 to 3 allowed, the daemon is confined to 2 and 3, so 3 is reserved and the virtual
  // processors may use 2 alone. The Restart that follows gives the test a manager that has known
  // no other limits.
  confine(std::span(all).last(2));
  Restart();
  ExpectPlacement();
  // Undone because affinity belongs to the process and would carry over to later tests in the same
  // run.
  confine(all);
}

TEST_F(Activation, APreviewWritesNothing) {
  EXPECT_THAT(Must(manager->CommandLine(space, node, "preview")),
              Contains(HasSubstr("bdn-instance-preview")));
  // Nothing has been activated, so the state directory must not exist, not even as a by-product of
  // composing the command line.
  EXPECT_FALSE(FileExists(config.StateDir));
}

TEST_F(Activation, AnUnsafeEnginePathIsRefusedFromTheStart) {
  // The path contains a space and a semicolon. It is rejected when a manager is created, long
  // before an activation would use it.
  config.Binary = "/opt/x; reboot/engine";
  EXPECT_THAT(NewManager(stores, config), FailsWith(HasSubstr("the engine path")));
}

}  // namespace
}  // namespace tormel::runtime
