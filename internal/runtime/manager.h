#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/runtime/broker.h"
#include "internal/runtime/capabilities.h"
#include "internal/runtime/engine_probes.h"
#include "internal/runtime/headroom.h"
#include "internal/runtime/host_metrics.h"
#include "internal/runtime/internal_networks.h"
#include "internal/runtime/lock_table.h"
#include "internal/runtime/network_views.h"
#include "internal/runtime/nodes.h"
#include "internal/runtime/overview.h"
#include "internal/runtime/rating.h"
#include "internal/runtime/reaper.h"
#include "internal/runtime/reports.h"
#include "internal/runtime/space_metrics.h"
#include "internal/runtime/spawner.h"
#include "internal/runtime/stores.h"
#include "internal/runtime/volumes.h"

namespace tormel::extension {
class PoolDriver;
}

namespace tormel::runtime {

inline constexpr ErrorClass ErrNeedsConfirmation{
    "this operation discards guest state and must be confirmed"};
inline constexpr ErrorClass ErrConsoleEndpointInUse{"the console endpoint is in use"};
// An engine may still run on the Execution Space's volumes.
inline constexpr ErrorClass ErrStillActive{"the Execution Space may still be running"};

// What a manager makes for itself unless it is given one.
struct ManagerOptions {
  std::shared_ptr<const qmp::Dialer> dialer;
  std::shared_ptr<Broker> broker;
  std::shared_ptr<NodeServices> services;
  Logger log;
  // By Node kind. The local kind always has the manager's own connector.
  std::map<std::string, std::shared_ptr<extension::NodeConnector>> connectors;
};

// Owns the engine processes: every lifecycle request ends in one of these operations. `id` is a
// definition's ID throughout, and `actor` is who the audit log will name.
//
// Safe from any thread. Whatever changes an Execution Space holds that Execution Space's mutex from
// start to end, waits included; reads never take it. Operations run on their callers' threads. The
// only threads that outlast a call are the console taps (ConsoleRegistry) and the reapers
// (Spawner). Destroying the manager, once no call is under way, joins them and leaves the engines
// running for the next daemon to find.
class Manager {
 public:
  runtime::Broker& Broker() { return *broker_; }
  // Where sockets, logs and directories lie.
  const Layout& layout() const { return layout_; }

  // Activation (activation.cpp).

  // Starts the engine with its processors stopped. When the engine already runs, the error is
  // store::ErrAlreadyActive and As<domain::Runtime>() finds its record.
  Result<domain::Runtime> Activate(const Context& ctx, const std::string& actor,
                                   const std::string& id);
  // The engine waits for a migration instead.
  Result<domain::Runtime> ActivateIncoming(const Context& ctx, const std::string& actor,
                                           const std::string& id);
  // A preview; starts nothing.
  Result<std::vector<std::string>> CommandLine(const domain::ExecutionSpace& space,
                                               const domain::Node& node,
                                               const std::string& token) const;
  Result<Headroom> MemoryHeadroom(const Context& ctx, const domain::Node& node,
                                  const std::string& left_out_id) const;

  // Stopping (stopping.cpp). Only Deactivate changes the desired state.

  // Asks the guest to power off and waits; when it does not, the engine keeps running. A running
  // System/370 guest cannot see the request: its operator has to stop it from the console.
  Status Shutdown(const Context& ctx, const std::string& actor, const std::string& id);
  // Asks the engine to quit, then kills it. ErrNeedsConfirmation without `force`.
  Status ForceStop(const Context& ctx, const std::string& actor, const std::string& id, bool force);
  Status Deactivate(const Context& ctx, const std::string& actor, const std::string& id,
                    bool force);
  // Shuts down everything that runs on the local Node, all at once; with `force`, stops what does
  // not comply. Fails only when the Execution Spaces cannot be listed.
  Result<DrainReport> Drain(const Context& ctx, const std::string& actor, bool force);

  // Orders (orders.cpp).

  // Lets the processors run. What the guest makes of it shows in the observed state: after a load
  // that ends in a disabled wait it is "failed", and the engine stays until it is reset or stopped.
  Status SystemLoad(const Context& ctx, const std::string& actor, const std::string& id);
  Status Reset(const Context& ctx, const std::string& actor, const std::string& id);
  // A lock without a time gets the current one.
  Status Lock(const Context& ctx, const std::string& actor, const std::string& id,
              domain::Lock lock);
  Status Unlock(const Context& ctx, const std::string& actor, const std::string& id,
                const std::string& holder, bool as_administrator);
  // Passes on an order of a move between Nodes, if the gate allows it (move_gate.h), and gives the
  // engine's answer. Takes no mutex.
  Result<json::Value> MigrationQMP(const Context& ctx, const std::string& actor,
                                   const std::string& id, const std::string& command,
                                   const json::Value& arguments);

  // Definitions (deletion.cpp, definition_update.cpp).

  // Deletes the definition with its runtime row and claim, under the Execution Space's mutex, so
  // that no activation starts in between. Refuses with ErrStillActive while its engine lives, or
  // while a claim stands beside a record that cannot show the engine gone; refuses a locked one
  // with the locked error "delete it". `check` sees the definition as it is about to be deleted
  // and may refuse it too. Audits nothing: the caller records the change.
  Status DeleteExecutionSpace(const Context& ctx, const std::string& id,
                              const std::function<Status(const domain::ExecutionSpace&)>& check);
  // Stores what `edit` makes of the stored definition, under the Execution Space's mutex, so that
  // an edit neither brings back a deleted definition nor undoes the desired state an activation or
  // deactivation has just set. `edit` sees the definition as stored at that moment, and may refuse;
  // its result keeps the stored ID, Node, desired state and lock. A locked definition is refused
  // with the locked error "change its definition". Audits nothing.
  Result<domain::ExecutionSpace> UpdateExecutionSpace(
      const Context& ctx, const std::string& id,
      const std::function<Result<domain::ExecutionSpace>(const domain::ExecutionSpace&)>& edit);

  // Observing (status.cpp).

  Result<ExecutionSpaceStatus> Query(const Context& ctx, const std::string& id);
  Result<NodeStatus> QuerySystem(const Context& ctx, const std::string& node_id);

  // Consoles (consoles.cpp).

  // Taps the console of an engine that an earlier daemon started, if need be.
  Result<std::shared_ptr<ConsoleTap>> ConsoleTapFor(const Context& ctx, const std::string& id);
  Result<runtime::Console> Console(const Context& ctx, const std::string& id) const;
  Result<std::vector<ConsoleView>> Consoles(const Context& ctx, const std::string& id) const;
  Result<std::string> ScreenFor(const Context& ctx, const std::string& id) const;
  // With `trial_listen`, a port that something on this host holds is ErrConsoleEndpointInUse.
  Status CheckConsoleEndpoints(const Context& ctx, const domain::ExecutionSpace& space,
                               const domain::Node& node, bool trial_listen) const;

  // System/370 unit records (unit_records.cpp).

  // Up to `length` bytes of a printer's or punch's output from `offset`; a negative offset counts
  // back from the end. No output yet is an empty window of a file of size 0.
  Result<UnitRecordWindow> UnitRecordOutput(const Context& ctx, const std::string& id,
                                            const std::string& device_id, int64_t offset,
                                            int64_t length);
  // Feeds a deck to a card reader of a running engine, on a connection of its own.
  Status SubmitDeck(const Context& ctx, const std::string& actor, const std::string& id,
                    const std::string& device_id, std::string_view deck);

  // The daemon's passes (reconcile.cpp).

  // Brings the local Node's records and claims in line with its processes. With `act` it also
  // activates what should be active and is not.
  Result<ReconcileReport> Reconcile(const Context& ctx, const std::string& actor, bool act);
  // Tries every Execution Space that is marked for it; the error names all that failed.
  Status Autostart(const Context& ctx, const std::string& actor);
  // Writes the profiles of earlier versions out as files, gives their paths and drops the tables.
  Result<std::vector<std::string>> RetireProfiles(const Context& ctx);

  // Internal networks (internal_networks.cpp). Each network has the mutex
  // "internal-networks/<Node id>/<name>", always taken after an Execution Space's and never
  // before it; starting, refreshing and stopping hold it, the 5 s waits included.

  // The Execution Spaces of the Node with an adapter on the network, in numeric-id order.
  Result<std::vector<InternalNetworkAttachment>> InternalNetworkAttachments(
      const Context& ctx, const std::string& node_id, const std::string& name) const;
  Result<SwitchLiveness> InternalNetworkLive(const Context& ctx, const std::string& node_id,
                                             const std::string& name) const;
  // Succeeds at once while the network's switch runs.
  Status StartInternalNetwork(const Context& ctx, const std::string& actor,
                              const std::string& node_id, const std::string& name);
  // Starts the switch of each internal network that the definition uses, or gives a running one
  // the current port list. Called by activation under the Execution Space's mutex.
  Status EnsureInternalNetworks(const Context& ctx, const std::string& actor,
                                const domain::ExecutionSpace& space);
  // Also while attached Execution Spaces run. Nothing to stop is no error.
  Status StopInternalNetwork(const Context& ctx, const std::string& actor,
                             const std::string& node_id, const std::string& name);
  Result<InternalNetworkStatus> QueryInternalNetwork(const Context& ctx,
                                                     const std::string& node_id,
                                                     const std::string& name) const;
  // For the daemon's start: the switch of every attached network of a local Node runs again, a
  // switch that outlived the last daemon is adopted. The error names every network that failed.
  Status ReconcileInternalNetworks(const Context& ctx, const std::string& actor);

  // Network views and topology (network_views.cpp). Read-only; computed afresh each time.

  // Of every Node, Nodes by name, each Node's external networks before its internal ones.
  Result<std::vector<NetworkView>> Networks(const Context& ctx) const;
  Result<std::vector<NetworkView>> NodeNetworks(const Context& ctx, const domain::Node& node) const;
  // By UUID only; ErrNotFound when no network has it.
  Result<FoundNetwork> Network(const Context& ctx, const std::string& uuid) const;
  // `type` is "external" or "internal".
  Result<FoundNetwork> NetworkViewOf(const Context& ctx, const domain::Node& node,
                                     const std::string& type, const std::string& name) const;
  Result<Topology> NetworkTopology(const Context& ctx, const std::string& node_id) const;

  // Node overview (overview.cpp). Asks every Execution Space's live status; stores nothing.
  Result<Overview> QueryOverview(const Context& ctx, const std::string& node_id);
  // Empty when the views cannot be built.
  std::vector<NetworkSummary> SummariseNetworks(const Context& ctx, const domain::Node& node,
                                                const UseCounts& attachments) const;

  // Nodes (nodes.cpp).

  // Finds the stored Node that is this host, or registers one, then records where its API
  // answers and probes it. An unreachable address is a result, not an error.
  Result<domain::Node> EnsureLocalNode(const Context& ctx, const std::string& address,
                                       uint16_t port);
  // Empty unless the setting names a stored Node.
  std::optional<std::string> LocalNodeID(const Context& ctx);
  // Of this host, with the rating last measured; takes no longer than the engine probes.
  domain::NodeFacts LocalFacts();
  std::vector<std::string> LocalCapabilities();
  bool EngineHasDevice(std::string_view device);
  // MIPS per processor of the configured engine; measures only when forced or not yet known.
  double RateProcessor(bool force);
  // Probes a stored Node through the connector of its kind and stores what it finds, the
  // unreachable included. extension::ErrUnsupported when no connector reaches it.
  Result<ProbeResult> ProbeNode(const Context& ctx, const std::string& id);
  // Probes every other Node that a connector reaches, all at once, and waits for them.
  void ProbeRemoteNodes(const Context& ctx);
  // Probes a Node that need not be stored; stores nothing.
  Result<Discovery> DiscoverNode(const Context& ctx, const domain::Node& node);
  // The local connector's probe: the facts of this host, and when the Node's management address
  // does not answer an error that carries them (As<domain::NodeFacts>).
  Result<domain::NodeFacts> ProbeLocal(const Context& ctx, const domain::Node& node);

  // Metrics (host_metrics.cpp).

  // One sample of this host; busy shares cover the time since the previous call.
  HostMetrics HostMetricsNow() { return host_sampler_.Sample(); }
  // Of the engine process (space_metrics.cpp). Never fails: what cannot be measured shows in the
  // record.
  Metrics MeasureExecutionSpace(const Context& ctx, const std::string& id);
  // The last lines of the engine's own log.
  Result<LogTail> ExecutionSpaceLog(const std::string& id, int64_t wanted) const;

  // Volumes (volume_listing.cpp, volume_editing.cpp) and pools (pools.cpp). None takes a lock:
  // creation and renaming never replace a file, so of two racing requests on one name one loses.
  // A volume that a definition names is neither renamed nor deleted, and one that an active
  // Execution Space uses is neither grown nor padded.

  // Sorted by pool, then by name; an empty pool name lists every pool of the Node. Fails only when
  // the Node or its Execution Spaces cannot be read: a pool that cannot be read lists nothing.
  Result<std::vector<domain::Volume>> ListVolumes(const Context& ctx, const std::string& node_id,
                                                  const std::string& pool_name);
  // A blank ECKD volume, which the engine formats when it first opens it.
  Result<domain::Volume> CreateVolume(const Context& ctx, const std::string& actor,
                                      const std::string& node_id, const std::string& pool_name,
                                      const std::string& volume_name, uint32_t cylinders);
  // An FBA or raw volume, whose name ends in the format's suffix.
  Result<domain::Volume> CreateSizedVolume(const Context& ctx, const std::string& actor,
                                           const std::string& node_id, const std::string& pool_name,
                                           const std::string& volume_name,
                                           const domain::VolumeFormat& format, uint64_t bytes);
  // Renames, then grows. A failure to grow leaves the volume renamed.
  Result<domain::Volume> UpdateVolume(const Context& ctx, const std::string& actor,
                                      const std::string& node_id, const std::string& pool_name,
                                      const std::string& volume_name, const VolumeChange& change);
  // Pads the file with zeros to a whole number of host blocks.
  Result<domain::Volume> AlignVolume(const Context& ctx, const std::string& actor,
                                     const std::string& node_id, const std::string& pool_name,
                                     const std::string& volume_name);
  Status DeleteVolume(const Context& ctx, const std::string& actor, const std::string& node_id,
                      const std::string& pool_name, const std::string& volume_name);
  // Receives an installation medium (.iso), a tape image (.aws, .het) or a CKD volume of the
  // declared size under a temporary name, checks it, flushes it and only then names it. Nothing is
  // left behind on failure, and an existing name is never replaced.
  Result<domain::Volume> UploadImage(const Context& ctx, const std::string& actor,
                                     const std::string& node_id, const std::string& pool_name,
                                     const std::string& name, int64_t declared,
                                     const BodyReader& body);
  // Writes the volume in its other form, plain or compressed, under a new name. A plain volume that
  // an active Execution Space may write is not converted.
  Result<domain::Volume> ConvertVolume(const Context& ctx, const std::string& actor,
                                       const std::string& node_id, const std::string& pool_name,
                                       const std::string& volume_name, const std::string& new_name);
  // Makes sure that the daemon can keep volumes in the directory, creating it if asked. A
  // directory it creates stays when a later check refuses it.
  Status PrepareDirPool(const Context& ctx, const std::string& directory, bool create);

 private:
  // Reaches an engine and the mutexes behind the manager's back: for tests only
  // (test/runtime/manager_peer.h). An API handler that did so could change an Execution Space
  // while an operation holds its mutex.
  friend class ManagerPeer;
  friend Result<std::unique_ptr<Manager>> NewManager(const Stores&, const Config&, ManagerOptions);

  Manager(const Stores& stores, const Config& config, ManagerOptions options);

  // Also for keys that are no Execution Space's ID, such as "internal-networks/<Node>/<name>".
  KeyMutex& LockFor(const std::string& key) { return locks_.LockFor(key); }

  using Order = std::function<Status(const Context&, qmp::Monitor&, const domain::ExecutionSpace&)>;

  // Those whose names end in Locked require the Execution Space's mutex.
  Result<domain::Runtime> ActivateLocked(const Context& ctx, const std::string& actor,
                                         const std::string& id, bool incoming);
  Status Admit(const Context& ctx, const std::string& actor, const domain::ExecutionSpace& space,
               const domain::Node& node);
  std::string OvercommitNotice(const Context& ctx, const domain::ExecutionSpace& space,
                               const domain::Node& node) const;
  void RecordApplied(const domain::ExecutionSpace& space);

  Status ShutdownLocked(const Context& ctx, const std::string& actor, const std::string& id);
  Status ForceStopLocked(const Context& ctx, const std::string& actor, const std::string& id);
  void FinishStopLocked(const domain::Runtime& record);
  void PublishStop(const std::string& id, const std::string& reason);
  DrainOutcome DrainOne(const Context& ctx, const std::string& actor,
                        const domain::ExecutionSpace& space, bool force);

  Status WithMonitor(const Context& ctx, const std::string& actor, const std::string& action,
                     const std::string& id, const Order& order);

  void ObserveEngine(const Context& ctx, const EngineConnection& engine,
                     ExecutionSpaceStatus& status);

  Status ReconcileOne(const Context& ctx, const std::string& actor, bool act,
                      const std::optional<std::string>& claim, ReconcileFinding& finding);
  void RepairLocked(const Context& ctx, const std::optional<domain::Runtime>& record,
                    const std::optional<std::string>& claim, ReconcileFinding& finding);

  Result<std::vector<domain::ExecutionSpace>> LocalExecutionSpaces(const Context& ctx) const;

  // These two require the network's mutex.
  Status StartSwitchLocked(const Context& ctx, const std::string& actor, const std::string& node_id,
                           const domain::InternalNetwork& network);
  Status RefreshInternalNetworkPortsLocked(const Context& ctx, const std::string& node_id,
                                           const std::string& name, int64_t pid);

  std::shared_ptr<extension::NodeConnector> ConnectorFor(const domain::NodeKind& kind) const;
  Result<domain::Node> RegisterLocalNode(const Context& ctx, const std::string& hostname,
                                         const std::string& address, uint16_t port);
  std::map<std::string, std::shared_ptr<extension::NodeConnector>> MakeConnectors(
      std::map<std::string, std::shared_ptr<extension::NodeConnector>> given);
  static uint16_t DetectProcessors();
  // A pool whose kind a registered driver serves.
  struct DriverRoute {
    std::shared_ptr<extension::PoolDriver> Driver;
    domain::StoragePool Pool;
  };
  std::optional<DriverRoute> DriverPool(const Context& ctx, const std::string& node_id,
                                        const std::string& pool_name);
  static std::shared_ptr<extension::PoolDriver> DriverFor(const domain::StoragePoolKind& kind);
  Result<domain::Volume> CreateDriverVolume(const Context& ctx, const std::string& actor,
                                            const std::string& node_id,
                                            extension::PoolDriver& driver,
                                            const domain::StoragePool& pool,
                                            const std::string& volume_name,
                                            const domain::VolumeFormat& format, uint64_t bytes);
  Result<domain::Volume> UpdateDriverVolume(const Context& ctx, const std::string& actor,
                                            const std::string& node_id,
                                            extension::PoolDriver& driver,
                                            const domain::StoragePool& pool,
                                            const std::string& volume_name,
                                            const VolumeChange& change);
  // Said after a refusal to write: who the daemon runs as, and where it could keep volumes.
  std::string WhoAndWhere() const;
  // The file of a volume in a directory pool; never a symbolic link.
  Result<PoolFile> VolumeFile(const Context& ctx, const std::string& node_id,
                              const std::string& pool_name, const std::string& volume_name);
  Result<VolumeHolders> HoldersOf(const Context& ctx, const std::string& node_id,
                                  const std::string& pool_name, const std::string& volume_name);
  // An Execution Space counts as active unless its record shows it inactive or unknown with no
  // process; one without a readable record does not.
  bool IsActive(const Context& ctx, const std::string& id);
  std::vector<domain::Volume> ISCSIVolumes(const Context& ctx, const domain::StoragePool& pool,
                                           const VolumeUsers& users);
  void Publish(const domain::ExecutionSpace& space, const domain::ObservedState& observed,
               const std::string& reason);

  const Config config_;
  const Layout layout_;
  const Logger log_;
  const Stores stores_;
  const std::shared_ptr<runtime::Broker> broker_;
  const std::shared_ptr<NodeServices> services_;
  const Engines engines_;
  const Balancer balancer_;
  LockTable locks_;
  ConsoleRegistry consoles_;
  Spawner spawner_;
  Reaper switch_reaper_;
  const std::map<std::string, std::shared_ptr<extension::NodeConnector>> connectors_;
  const uint16_t detected_cpus_;  // As the process found them at its start.
  EngineProbes engine_probes_;
  HostSampler host_sampler_;
  // Destroyed first: a measurement under way ends before anything else goes.
  ProcessorRating rating_;
};

// The stores' database outlives the manager. Fails only for an engine path that is unsafe to pass
// on.
Result<std::unique_ptr<Manager>> NewManager(const Stores& stores, const Config& config,
                                            ManagerOptions options = {});

}  // namespace tormel::runtime
