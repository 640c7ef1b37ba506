/*
 * Keeps what extensions and the daemon register with each other and hands it out to callers on any
 * thread. Every registration goes through Registry::Change, which copies the current set of hooks,
 * edits the copy and swaps it in. Every lookup takes the set from Current and works on that, so a
 * registration made meanwhile shows only in the next lookup. Pool drivers also have rules in the
 * domain package, which registration and Reset keep in step.
 */
#include "pkg/extension/registry.h"

#include <mutex>
#include <thread>
#include <utility>

#include "pkg/base/text.h"

namespace tormel::extension {
namespace {

struct Hooks {
  std::map<domain::NodeKind, std::shared_ptr<NodeConnector>> connectors;
  std::map<domain::StoragePoolKind, std::shared_ptr<PoolDriver>> pool_drivers;
  std::vector<Endpoint> endpoints;
  std::vector<CapabilitySource> capability_sources;
  LeaseSource lease_source;
  std::vector<std::function<void()>> role_listeners;
  DaemonServices services;
};

// A change replaces the whole set of hooks, so a reader works on a set that nobody changes and
// holds no lock while it calls them.
class Registry {
 public:
  std::shared_ptr<const Hooks> Current() const {
    std::lock_guard lock(mutex_);
    return hooks_;
  }

  // The lock is held from the copy to the swap, so two changes at once cannot lose one another.
  // The callback runs under it and must not call back into the registry, whose mutex is not
  // recursive. If the callback throws, the old set stays in place.
  void Change(const std::function<void(Hooks&)>& change) {
    std::shared_ptr<const Hooks> replaced;  // Outlives the lock: its destructors are foreign code.
    std::lock_guard lock(mutex_);
    auto changed = std::make_shared<Hooks>(*hooks_);
    change(*changed);
    replaced = std::exchange(hooks_, std::move(changed));
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Hooks> hooks_ = std::make_shared<Hooks>();
};

Registry& TheRegistry() {
  // Never deleted, so detached listener threads and destructors that run at exit can still reach
  // it.
  static auto* const registry = new Registry;
  return *registry;
}

template <class T>
void Install(T DaemonServices::*slot, T service) {
  // Moving out of the captured argument is fine because Change runs the callback exactly once.
  TheRegistry().Change([&](Hooks& hooks) { hooks.services.*slot = std::move(service); });
}

template <class T>
void Append(std::vector<T> Hooks::*list, T hook) {
  TheRegistry().Change([&](Hooks& hooks) { (hooks.*list).push_back(std::move(hook)); });
}

// Returns a copy of the shared pointer, so the object found lives on even if it is unregistered
// while the caller uses it.
template <class Map>
typename Map::mapped_type FindOrNull(const Map& map, const typename Map::key_type& key) {
  auto found = map.find(key);
  return found != map.end() ? found->second : nullptr;
}

}  // namespace

std::string_view Product() { return "TORMEL"; }

void RegisterConnector(const domain::NodeKind& kind, std::shared_ptr<NodeConnector> connector) {
  TheRegistry().Change([&](Hooks& hooks) {
    // emplace leaves an existing key alone, so the old connector has to go first. A null connector
    // therefore just unregisters the kind.
    hooks.connectors.erase(kind);
    if (connector) hooks.connectors.emplace(kind, std::move(connector));
  });
}

std::shared_ptr<NodeConnector> Connector(const domain::NodeKind& kind) {
  // An empty kind stands for the local Node.
  return FindOrNull(TheRegistry().Current()->connectors, kind.empty() ? domain::kNodeLocal : kind);
}

std::vector<domain::NodeKind> ConnectorKinds() {
  // Kept in a variable so that the set outlives the loop over one of its members.
  const auto hooks = TheRegistry().Current();
  std::vector<domain::NodeKind> kinds;
  for (const auto& [kind, connector] : hooks->connectors) kinds.push_back(kind);
  return kinds;
}

void RegisterPoolDriver(std::shared_ptr<PoolDriver> driver) {
  // Read before the driver is moved away, and outside the lock. The driver must not be null.
  const domain::StoragePoolKind kind = driver->Kind();
  // The rules go in first, so whoever finds the driver finds its rules as well.
  domain::RegisterPoolKindRules(kind, driver->Rules());
  TheRegistry().Change([&](Hooks& hooks) { hooks.pool_drivers[kind] = std::move(driver); });
}

std::shared_ptr<PoolDriver> PoolDriverFor(const domain::StoragePoolKind& kind) {
  return FindOrNull(TheRegistry().Current()->pool_drivers, kind);
}

std::vector<std::shared_ptr<PoolDriver>> PoolDrivers() {
  const auto hooks = TheRegistry().Current();
  std::vector<std::shared_ptr<PoolDriver>> drivers;
  for (const auto& [kind, driver] : hooks->pool_drivers) drivers.push_back(driver);
  return drivers;
}

void RegisterEndpoint(Endpoint endpoint) { Append(&Hooks::endpoints, std::move(endpoint)); }

std::vector<Endpoint> Endpoints() { return TheRegistry().Current()->endpoints; }

void RegisterCapabilitySource(CapabilitySource source) {
  Append(&Hooks::capability_sources, std::move(source));
}

std::vector<std::string> ExtraCapabilities(const Context& ctx) {
  const auto hooks = TheRegistry().Current();
  std::vector<std::string> capabilities;
  // The sources run in order of registration without the lock, so a source may use the registry
  // itself. Duplicates are kept.
  for (const CapabilitySource& source : hooks->capability_sources) {
    for (std::string& capability : source(ctx)) capabilities.push_back(std::move(capability));
  }
  return capabilities;
}

void SetLeaseSource(LeaseSource source) {
  TheRegistry().Change([&](Hooks& hooks) { hooks.lease_source = std::move(source); });
}

std::map<std::string, Lease> Leases(const Context& ctx) {
  const auto hooks = TheRegistry().Current();
  std::map<std::string, Lease> by_mac;
  if (!hooks->lease_source) return by_mac;
  // A source that fails counts as having no leases. Keys are lower-case, so callers must look up a
  // MAC in lower case; of two leases for one MAC the later wins.
  for (const Lease& lease : hooks->lease_source(ctx).value_or({}))
    by_mac[ToLower(lease.MAC)] = lease;
  return by_mac;
}

void OnRoleAssignmentsChanged(std::function<void()> listener) {
  Append(&Hooks::role_listeners, std::move(listener));
}

void RoleAssignmentsChanged() {
  const auto hooks = TheRegistry().Current();
  // Each listener gets a copy of its function and a thread of its own, and nobody waits for it.
  // Listeners can overlap, also with themselves after two quick changes, and an exception that
  // escapes one ends the process.
  for (const auto& listener : hooks->role_listeners) std::thread(listener).detach();
}

void SetSnapshotSource(SnapshotSource source) {
  Install(&DaemonServices::Snapshot, std::move(source));
}

void SetAuditSink(AuditSink sink) { Install(&DaemonServices::Audit, std::move(sink)); }

void SetPublicationSource(PublicationSource source) {
  Install(&DaemonServices::Publications, std::move(source));
}

void SetBridgeSource(BridgeSource source) { Install(&DaemonServices::Bridges, std::move(source)); }

void SetGuestAccessSource(GuestAccessSource source) {
  Install(&DaemonServices::GuestAccess, std::move(source));
}

void SetAPIHandler(Handler handler) { Install(&DaemonServices::API, std::move(handler)); }

void SetRoleStore(RoleStore store) { Install(&DaemonServices::Roles, std::move(store)); }

// A copy of the services as they are now; later Set calls do not reach it.
DaemonServices Services() { return TheRegistry().Current()->services; }

void Reset() {
  // Must come before the hooks are cleared, because they are the only list of the kinds whose
  // rules have to be withdrawn.
  for (const auto& driver : PoolDrivers())
    domain::RegisterPoolKindRules(driver->Kind(), std::nullopt);
  TheRegistry().Change([](Hooks& hooks) { hooks = {}; });
}

}  // namespace tormel::extension
