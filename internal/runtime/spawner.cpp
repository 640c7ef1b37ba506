/*
 * Starts the engine process of an Execution Space and brings it to the point where it is recorded,
 * identified and has its console attached. Spawn keeps a fixed order: directories and volumes, the
 * command line, secret and seed files, the console run, then Exec for the process and BringUp for
 * everything that needs it running. The record that Exec builds links the two, with process id,
 * start ticks and instance token. Exec cleans up after its own failures, while Abandon undoes a
 * failed BringUp.
 */
#include "internal/runtime/spawner.h"

#include <csignal>

#include "internal/launcher/launcher.h"
#include "internal/runtime/best_effort.h"
#include "internal/runtime/launch_files.h"
#include "internal/runtime/process_identity.h"
#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/extension/registry.h"

namespace tormel::runtime {

// The medium goes into the launch paths, so Spawn has to prepare the volumes before it calls this.
Result<std::vector<std::string>> Spawner::CommandLine(
    const EngineStart& launch, const std::optional<MediumIPL>& medium) const {
  const domain::ArchitectureRegistry& architectures = with_.config.Architectures;
  return launcher::Build(launch.space, launch.node,
                         EngineFor(with_.config.Binary, launch.space.Architecture),
                         with_.config.FirmwarePath, launch.token, launch.incoming,
                         LaunchPathsOf(with_.layout, architectures, launch.space, launch.node,
                                       medium),
                         {.Architectures = &architectures, .PoolDrivers = extension::PoolDrivers()});
}

Result<SpawnedEngine> Spawner::Spawn(const Context& ctx, const EngineStart& launch,
                                     const std::string& actor) {
  const domain::ExecutionSpace& space = launch.space;
  TRY(PrepareDirectories(with_.layout, space.ID));
  const std::optional<MediumIPL> medium = TRY(PrepareVolumes(launch));
  std::vector<std::string> argv = TRY(CommandLine(launch, medium));

  // An engine has read them by the time it answers QMP.
  const auto secrets = ISCSISecretPaths(with_.layout, space, launch.node);
  // Set up before the files are written, so that it also runs when writing them fails halfway. A
  // removal that fails is noted and does not turn a good start into an error.
  Defer remove_secrets([&] {
    for (const auto& [pool, path] : secrets) {
      BestEffort(with_.log, space.ID).Note("removing an iSCSI secret file", RemoveFile(path));
    }
  });
  TRY(WriteISCSISecrets(secrets, launch.node));
  TRY(WriteGuestSeed(with_.layout, space));
  TRY(with_.consoles.BeginRun(space.ID).Wrap("preparing the console"));

  domain::Runtime record = TRY(Exec(ctx, launch, actor, argv));
  // Either source counts: a BootOnce setting, or a medium that PrepareVolumes could read.
  record.LoadedFromMedium = !space.SystemLoad.BootOnce.empty() || medium.has_value();
  Result<domain::Runtime> up = BringUp(ctx, launch, record);
  // The process is running by now, so a failure has to stop it. The caller gets the error of
  // BringUp, not one from cleaning up.
  if (!up.ok()) {
    Abandon(record);
    return up.error();
  }
  return SpawnedEngine{std::move(*up), std::move(argv)};
}

Result<std::optional<MediumIPL>> Spawner::PrepareVolumes(const EngineStart& launch) const {
  const std::string directory = with_.layout.ExecutionSpaceDir(launch.space.ID);
  TRY(with_.services.PrepareS370(launch.space, launch.node, directory));
  TRY(with_.services.CheckImagesStandAlone(launch.space, launch.node));
  std::optional<MediumIPL> medium;
  if (!launch.incoming) {
    // An unreadable medium gives only a warning: the start goes on without one, unlike the other
    // checks here, which end it. An incoming launch does not look for a medium at all.
    if (auto read = with_.services.PrepareMediumIPL(launch.space, launch.node, directory); read.ok()) {
      medium = *read;
    } else {
      with_.log.Warn("reading the installation medium", "execution-space", launch.space.Name,
                     "error", read.error());
    }
  }
  TRY(VolumesPresent(launch.space, launch.node));
  return medium;
}

Result<domain::Runtime> Spawner::Exec(const Context& ctx, const EngineStart& launch,
                                      const std::string& actor,
                                      const std::vector<std::string>& argv) {
  const std::string& id = launch.space.ID;
  const std::string log_path = with_.layout.EngineLogPath(id);
  // Each run starts with an empty log. O_APPEND puts every write at the current end of the file,
  // even if the file is cut while the engine runs.
  const UniqueFd log = TRY(OpenFile(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND)
                               .Wrap("opening Execution Space log"));
  // Both output streams go to the log, because that is where the error for an early exit sends the
  // reader.
  Command command{.argv = argv,
                  .dir = with_.layout.ExecutionSpaceDir(id),
                  .stdout_fd = log.get(),
                  .stderr_fd = log.get()};
  for (const std::string& entry : with_.config.ChildEnv) command.env.push_back(entry);
  Process engine = TRY(Process::Start(command).Wrap("starting Execution Space"));

  // Until the reaper has the child, its id cannot pass to another process.
  const pid_t pid = engine.pid();
  // Both balancer calls come before the process is known to have survived, which is why the
  // failure paths below call forget.
  with_.balancer.ShedFirst(pid);
  with_.balancer.place(ctx, pid, launch.space, actor);
  const Result<ProcStat> stat = ReadProc(pid);
  // An engine that exited at once can still be read as a child nobody has waited for, so Alive is
  // checked as well as the read itself.
  if (!stat.ok() || !stat->Alive) {
    (void)engine.Signal(SIGKILL);
    (void)engine.Wait();
    with_.balancer.forget(id);
    return Errorf("Execution Space exited immediately; see {}", log_path);
  }
  // Up to this point the function has to kill and wait for the child itself; once adopted, the
  // child is the reaper's to collect.
  if (const Status adopted = reaper_.Adopt(engine); !adopted.ok()) {
    // Nothing would reap it, and the store does not know it yet.
    (void)engine.Signal(SIGKILL);
    (void)engine.Wait();
    with_.balancer.forget(id);
    return adopted.error().Wrap("watching the engine");
  }

  // The start ticks make the process id unambiguous if it is later reused. The starting state is
  // provisional until BringUp asks the monitor.
  return domain::Runtime{.ExecutionSpaceID = id,
                         .QMPSocket = with_.layout.QMPSocket(id),
                         .ConsoleSocket = with_.layout.ConsoleSocket(id),
                         .PID = pid,
                         .StartTicks = stat->StartTicks,
                         .InstanceToken = launch.token,
                         .Observed = domain::kObservedStarting};
}

Result<domain::Runtime> Spawner::BringUp(const Context& ctx, const EngineStart& launch,
                                         domain::Runtime record) const {
  // Waiting for the monitor can take as long as StartTimeout. Storing the record first means that
  // the store names the engine during that time.
  TRY(with_.runtimes.PutRuntime(ctx, record));
  // The identity is settled before the console tap is attached and the processors are placed, so
  // neither is done to a foreign process.
  const std::unique_ptr<qmp::Monitor> monitor = TRY(Identify(ctx, record));

  // Only now is the console socket sure to exist, so that the tap is connected before a System
  // Load can make the guest ask anything.
  TRY(with_.consoles.StartConsoleTap(launch.space, record));
  PlaceVSAP(with_.engines.CommandContext(ctx), *monitor, launch.node.VSAP, launch.space,
            allowed_cpus_, with_.log);

  // The stored record already names the engine, and the next status read corrects its state: a
  // sound engine is not given up over this write.
  record.Observed = with_.engines.ObserveVia(ctx, *monitor);
  // A new Context is used so that a cancellation of ctx does not reach this write.
  if (const Status stored = with_.runtimes.PutRuntime(Context(), record); !stored.ok()) {
    with_.log.Warn("recording the observed state", "execution-space", launch.space.Name, "error",
                   stored.error());
  }
  return record;
}

// Waits for the monitor and then has it show the instance token. The record is a copy, so the
// failed state set here goes to the store but not into the caller's record.
Result<std::unique_ptr<qmp::Monitor>> Spawner::Identify(const Context& ctx,
                                                        domain::Runtime record) const {
  Result<std::unique_ptr<qmp::Monitor>> monitor = with_.engines.WaitForMonitor(
      ctx, record, with_.config.StartTimeout, with_.layout.EngineLogPath(record.ExecutionSpaceID));
  if (!monitor.ok()) {
    record.Observed = domain::kObservedFailed;
    record.LastError = monitor.error().message();
    // The write is best effort, because the monitor's error is the one that matters to the caller.
    BestEffort(with_.log, record.ExecutionSpaceID)
        .Note("recording the failed start", with_.runtimes.PutRuntime(Context(), record));
    return monitor;
  }
  // The token came from this launch, so it tells the new engine from another process that answers
  // on the same socket. Failing to ask and getting the wrong answer are separate errors.
  if (!TRY(with_.engines.Presents(ctx, **monitor, record.InstanceToken)
               .Wrap("verifying Execution Space identity"))) {
    return Errorf("{}: the process on {} did not present the expected instance token", ErrNotOwned,
                  record.QMPSocket);
  }
  return monitor;
}

// Returns nothing, since Spawn already has the error to report. A kill that fails is logged, and
// the tap and the placement are released all the same. The tap may not have been started yet, as
// BringUp can fail before that step.
void Spawner::Abandon(const domain::Runtime& record) const {
  if (const Status killed = KillEngine(record); !killed.ok()) {
    with_.log.Error("stopping an engine that failed to start", "pid", record.PID, "error",
                    killed.error());
  }
  with_.consoles.StopConsoleTap(record.ExecutionSpaceID);
  with_.balancer.forget(record.ExecutionSpaceID);
}

}  // namespace tormel::runtime
