#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/extension/hooks.h"

// The process-wide hooks through which a build extends the daemon. All start empty, and the system
// works with any of them empty. Every function is safe on any thread, and no hook is called with a
// lock held, so a hook may use the registry itself.
namespace tormel::extension {

std::string_view Product();

// What extensions add to the daemon.

// Replaces the connector of that kind; null removes it.
void RegisterConnector(const domain::NodeKind& kind, std::shared_ptr<NodeConnector> connector);
// Null when there is none. The empty kind means local.
std::shared_ptr<NodeConnector> Connector(const domain::NodeKind& kind);
// Sorted.
std::vector<domain::NodeKind> ConnectorKinds();

// Also makes the driver's rules known to validation.
void RegisterPoolDriver(std::shared_ptr<PoolDriver> driver);
// Null when there is none.
std::shared_ptr<PoolDriver> PoolDriverFor(const domain::StoragePoolKind& kind);
std::vector<std::shared_ptr<PoolDriver>> PoolDrivers();

void RegisterEndpoint(Endpoint endpoint);
std::vector<Endpoint> Endpoints();

void RegisterCapabilitySource(CapabilitySource source);
// What each source reports, in the order of registration.
std::vector<std::string> ExtraCapabilities(const Context& ctx);

void SetLeaseSource(LeaseSource source);
// By MAC address in lower case; empty when the source fails.
std::map<std::string, Lease> Leases(const Context& ctx);

void OnRoleAssignmentsChanged(std::function<void()> listener);
// Starts each listener on a thread of its own and waits for none.
void RoleAssignmentsChanged();

// What the daemon offers to extensions. A function that it has not installed is empty.
struct DaemonServices {
  SnapshotSource Snapshot;
  AuditSink Audit;
  PublicationSource Publications;
  BridgeSource Bridges;
  GuestAccessSource GuestAccess;
  Handler API;
  RoleStore Roles;
};

void SetSnapshotSource(SnapshotSource source);
void SetAuditSink(AuditSink sink);
void SetPublicationSource(PublicationSource source);
void SetBridgeSource(BridgeSource source);
void SetGuestAccessSource(GuestAccessSource source);
void SetAPIHandler(Handler handler);
void SetRoleStore(RoleStore store);
DaemonServices Services();

// Empties every hook, so that one test does not see what another registered.
void Reset();

}  // namespace tormel::extension
