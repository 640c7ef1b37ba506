/*
 * Gives extensions their view of the daemon by reading the stores whenever an extension asks.
 * InstallExtensionSources registers functions for snapshots, roles, guest access, published ports,
 * bridges and audit entries, and RemoveExtensionSources takes them back before the store closes.
 * The readers share a pattern: failing to list the Nodes fails the whole call, while a Node whose
 * Execution Spaces cannot be listed is skipped.
 */
#include "internal/daemon/extension_sources.h"

#include <algorithm>
#include <set>

#include "internal/runtime/stores.h"
#include "internal/store/role_store.h"
#include "pkg/extension/registry.h"

namespace tormel::daemon {
namespace {

// Adapters without an address are left out, so the result may be shorter than the list of adapters
// and positions do not correspond.
std::vector<std::string> MACsOf(const domain::ExecutionSpace& space) {
  std::vector<std::string> macs;
  for (const domain::NetworkAssignment& adapter : space.Networks) {
    if (!adapter.MAC.empty()) macs.push_back(adapter.MAC);
  }
  return macs;
}

// With no hostname set, a space named "web1" is known as "web1" in the guest too. Summaries and
// guest connections both use this, so they agree.
std::string GuestHostname(const domain::ExecutionSpace& space) {
  return space.GuestInit.Hostname.empty() ? space.Name : space.GuestInit.Hostname;
}

}  // namespace

extension::ExecutionSpaceSummary ExecutionSpaceSummary(const Context& ctx, store::Database& db,
                                                       const domain::ExecutionSpace& space) {
  extension::ExecutionSpaceSummary summary;
  summary.ID = space.ID;
  summary.Name = space.Name;
  summary.VCPUs = space.VCPUs;
  summary.MemoryBytes = space.MemoryInitialBytes;
  summary.State = space.DesiredState.str();
  // The desired state set above is the fallback. A recorded observation replaces it, but a failed
  // read or an empty observation leaves it in place without an error.
  if (const auto record = store::RuntimeStore(db).GetRuntime(ctx, space.ID);
      record.ok() && !record->Observed.empty()) {
    summary.State = record->Observed.str();
  }
  for (const domain::DeviceAssignment& device : space.Devices) {
    summary.Devices.push_back(fmt::format("{} {} on {}", device.ID, device.Kind.str(), device.DevNo));
  }
  for (const domain::NetworkAssignment& adapter : space.Networks) {
    const std::string kind = adapter.Adapter.empty() ? "virtio" : adapter.Adapter.str();
    summary.Networks.push_back(fmt::format("{} {} on {}", adapter.ID, kind, adapter.Network));
  }
  // User and hostname stay empty when guest initialisation is off, even if the definition holds
  // values for them.
  if (space.GuestInit.Enabled) {
    summary.User = space.GuestInit.User;
    summary.Hostname = GuestHostname(space);
  }
  return summary;
}

// Gives "pool/name" for volumes of the one format tested below. A failed listing yields an empty
// list, so that a snapshot does not fail over its images; the caller cannot tell this from a Node
// without images.
std::vector<std::string> ImagesOf(const Context& ctx, runtime::Manager& manager,
                                  const domain::Node& node) {
  const Result<std::vector<domain::Volume>> volumes = manager.ListVolumes(ctx, node.ID, "");
  if (!volumes.ok()) return {};
  std::vector<std::string> images;
  for (const domain::Volume& volume : *volumes) {
    if (volume.Format == domain::kVolumeOther) {
      images.push_back(fmt::format("{}/{}", volume.Pool, volume.Name));
    }
  }
  return images;
}

Result<extension::Snapshot> SnapshotOf(const Context& ctx, store::Database& db,
                                       runtime::Manager* manager) {
  const runtime::Stores stores = runtime::Stores::Over(db);
  const std::vector<domain::Node> nodes = TRY(stores.nodes.ListNodes(ctx));
  extension::Snapshot snapshot;
  snapshot.Product = std::string(extension::Product());
  for (const domain::Node& node : nodes) {
    const Result<std::vector<domain::ExecutionSpace>> spaces =
        stores.definitions.ListExecutionSpaces(ctx, node.ID);
    // The Node is missing from the snapshot altogether, rather than shown as if it had no
    // Execution Spaces.
    if (!spaces.ok()) continue;
    extension::NodeSummary summary;
    summary.ID = node.ID;
    summary.UUID = node.UUID;
    summary.Name = node.Name;
    summary.Kind = node.Kind;
    summary.Host = node.Host;
    summary.State = node.State;
    summary.VCPUs = node.TotalVCPUCapacity;
    summary.MemoryBytes = node.TotalMemoryBytes;
    summary.Capabilities.assign(node.Facts.Capabilities.begin(), node.Facts.Capabilities.end());
    summary.Architecture = node.Facts.Architecture;
    summary.TormelVersion = node.Facts.TormelVersion;
    summary.DetectedCPUs = node.Facts.DetectedCPUs;
    summary.DetectedMemoryBytes = node.Facts.DetectedMemoryBytes;
    for (const domain::StoragePool& pool : node.StoragePools) {
      summary.StoragePools.push_back(fmt::format("{} ({})", pool.Name, pool.Kind.str()));
    }
    for (const domain::ExternalNetwork& network : node.ExternalNetworks) {
      summary.Networks.push_back(fmt::format("{} (external, {})", network.Name, network.Kind.str()));
    }
    for (const domain::InternalNetwork& network : node.InternalNetworks) {
      summary.Networks.push_back(network.Name + " (internal)");
    }
    // The manager may be null; Images then stays empty and the rest comes from the database alone.
    if (manager) summary.Images = ImagesOf(ctx, *manager, node);
    for (const domain::ExecutionSpace& space : *spaces) {
      summary.ExecutionSpaces.push_back(ExecutionSpaceSummary(ctx, db, space));
    }
    snapshot.Nodes.push_back(std::move(summary));
  }
  return snapshot;
}

// Lists the spaces with guest initialisation enabled, on all Nodes and whether they run or not.
// Each connection carries the login from the current definition, password and private key
// included; only the MAC addresses may come from the applied one.
Result<std::vector<extension::GuestConnection>> GuestAccess(const Context& ctx,
                                                           store::Database& db) {
  const runtime::Stores stores = runtime::Stores::Over(db);
  std::vector<extension::GuestConnection> connections;
  for (const domain::Node& node : TRY(stores.nodes.ListNodes(ctx))) {
    const Result<std::vector<domain::ExecutionSpace>> spaces =
        stores.definitions.ListExecutionSpaces(ctx, node.ID);
    if (!spaces.ok()) continue;
    for (const domain::ExecutionSpace& space : *spaces) {
      if (!space.GuestInit.Enabled) continue;
      extension::GuestConnection connection;
      connection.ExecutionSpaceID = space.ID;
      connection.Name = space.Name;
      connection.Hostname = GuestHostname(space);
      connection.User = space.GuestInit.User;
      connection.Password = space.GuestInit.Password;
      connection.PrivateKey = space.GuestInit.SSHPrivateKey;
      // The engine's adapters are those it was started with, where it was.
      const Result<std::optional<domain::ExecutionSpace>> applied =
          stores.runtimes.GetAppliedDefinition(ctx, space.ID);
      // If an adapter's address was changed from A to B after the engine started, the guest still
      // answers on A, and the applied definition gives A. A failed read, no applied definition or
      // one without adapters falls back to the current definition.
      const bool use_applied = applied.ok() && applied->has_value() && !(*applied)->Networks.empty();
      connection.MACs = MACsOf(use_applied ? **applied : space);
      connections.push_back(std::move(connection));
    }
  }
  return connections;
}

// Collects the port forwards that have to be served outside the engine, for local Nodes only.
// Spaces that are not running are included, and Running tells them apart.
Result<std::vector<extension::Publication>> Publications(const Context& ctx, store::Database& db) {
  const runtime::Stores stores = runtime::Stores::Over(db);
  std::vector<extension::Publication> publications;
  for (const domain::Node& node : TRY(stores.nodes.ListNodes(ctx))) {
    if (!node.IsLocal()) continue;
    const Result<std::vector<domain::ExecutionSpace>> spaces =
        stores.definitions.ListExecutionSpaces(ctx, node.ID);
    if (!spaces.ok()) continue;
    for (const domain::ExecutionSpace& space : *spaces) {
      extension::Publication publication;
      publication.ExecutionSpaceID = space.ID;
      publication.Name = space.Name;
      if (const auto record = stores.runtimes.GetRuntime(ctx, space.ID); record.ok()) {
        // A paused space counts as running. Without a readable record the field keeps its default.
        publication.Running = record->Observed == domain::kObservedRunning ||
                              record->Observed == domain::kObservedPaused;
      }
      for (const domain::NetworkAssignment& adapter : space.Networks) {
        // The engine serves the forwards of a user-mode network itself.
        if (adapter.Scope == domain::kScopeExternal) {
          // The lookup may find nothing; such an adapter is treated like the others and its
          // forwards are published.
          const domain::ExternalNetwork* network = node.ExternalNetwork(adapter.Network);
          // Skips the adapter's MAC address along with its forwards, so MACs holds only adapters
          // that are not served by the engine itself.
          if (network && network->Kind == domain::kNetworkUser) continue;
        }
        if (!adapter.MAC.empty()) publication.MACs.push_back(adapter.MAC);
        for (const domain::PortForward& forward : adapter.Forwards) {
          publication.Ports.push_back({.Protocol = forward.Protocol,
                                       .HostPort = forward.HostPort,
                                       .GuestPort = forward.GuestPort,
                                       .AllInterfaces = forward.AllInterfaces,
                                       .Name = forward.Name,
                                       .Network = adapter.ID,
                                       .Scope = adapter.Scope});
        }
      }
      // Decided after all adapters are seen: a space with addresses but no forwards left is
      // dropped.
      if (!publication.Ports.empty()) publications.push_back(std::move(publication));
    }
  }
  return publications;
}

Result<std::vector<std::string>> Bridges(const Context& ctx, store::Database& db) {
  // The set removes duplicates and sorts: two networks on "br0" give one entry, and the order does
  // not depend on how the Nodes list them.
  std::set<std::string> bridges;
  for (const domain::Node& node : TRY(store::NodeStore(db).ListNodes(ctx))) {
    if (!node.IsLocal()) continue;
    for (const domain::ExternalNetwork& network : node.ExternalNetworks) {
      if (network.Kind == domain::kNetworkBridge && !network.Bridge.empty()) {
        bridges.insert(network.Bridge);
      }
    }
  }
  return std::vector<std::string>(bridges.begin(), bridges.end());
}

// The functions keep references to db and manager, so both must stay alive until
// RemoveExtensionSources has run. Store objects are built afresh in each call and hold nothing
// between calls.
void InstallExtensionSources(store::Database& db, runtime::Manager& manager) {
  extension::SetSnapshotSource(
      [&db, &manager](const Context& ctx) { return SnapshotOf(ctx, db, &manager); });
  extension::SetRoleStore(
      {.List = [&db](const Context& ctx) { return store::RoleStore(db).Assignments(ctx); },
       .Replace = [&db](const Context& ctx, const std::vector<rbac::Assignment>& assignments,
                        std::string_view by) {
         return store::RoleStore(db).ReplaceAssignments(ctx, assignments, by);
       }});
  extension::SetGuestAccessSource([&db](const Context& ctx) { return GuestAccess(ctx, db); });
  extension::SetPublicationSource([&db](const Context& ctx) { return Publications(ctx, db); });
  extension::SetBridgeSource([&db](const Context& ctx) { return Bridges(ctx, db); });
  // The time is taken here and the outcome is recorded as success whatever the action, so an
  // extension supplies neither. The result of the append goes back to the caller, unlike in
  // EnsureDefaultPool, which ignores it.
  extension::SetAuditSink([&db](const Context& ctx, std::string_view actor,
                                std::string_view action, std::string_view subject_kind,
                                std::string_view subject_id, std::string_view detail) {
    store::AuditEvent event;
    event.OccurredAt = Time::Now();
    event.Actor = actor;
    event.Action = action;
    event.SubjectKind = subject_kind;
    event.SubjectID = subject_id;
    event.Outcome = store::kOutcomeSuccess;
    event.Detail = detail;
    return store::AuditLog(db).AppendAudit(ctx, event);
  });
}

// Has to mirror InstallExtensionSources setter for setter. A source added there but not cleared
// here would keep its reference to the database after Serve has destroyed it.
void RemoveExtensionSources() {
  extension::SetSnapshotSource({});
  extension::SetRoleStore({});
  extension::SetGuestAccessSource({});
  extension::SetPublicationSource({});
  extension::SetBridgeSource({});
  extension::SetAuditSink({});
}

}  // namespace tormel::daemon
