/*
 * Checks the definition of a Node, and checks whether a changed Node still offers what its
 * Execution Spaces use. ValidateNode runs the identity, capacity, pool and network checks in a
 * fixed order, and ValidateNodeStillHosts goes through the devices and adapters of the given
 * spaces. Both collect their problems in a local ValidationError, which the Report or lambda
 * writes to, and return it through OrNil. A check doesn't stop at the first problem, so a caller
 * sees several at once.
 */
#include "pkg/base/text.h"
#include "pkg/domain/rules.h"

namespace tormel::domain {
namespace {

// The limit is inclusive: 268435456 bytes pass and 268435455 don't.
constexpr uint64_t kMinNodeMemoryBytes = 256 * kMiB;
constexpr uint32_t kMaxVSAPThreads = 16;
constexpr size_t kMaxDescriptionBytes = 512;
constexpr uint16_t kMinMTU = 1280;
constexpr uint16_t kMaxMTU = 9000;

// The UUID is optional, so an empty one is no problem.
void CheckUUID(const Report& report, std::string_view uuid) {
  if (!uuid.empty() && !ValidUUID(uuid)) report.Add("uuid", "must be a lowercase UUID");
}

void CheckDescription(const Report& report, std::string_view description) {
  if (description.size() > kMaxDescriptionBytes) {
    report.Add("description", "must be at most {} characters", kMaxDescriptionBytes);
  }
}

// The caller passes the last part of the example name, so that the message suits the field:
// "storage" for a target, "tormel" for an initiator.
void CheckISCSIName(const Report& report, std::string_view field, std::string_view name,
                    std::string_view example) {
  if (!Matches(Pattern::kISCSIName, name)) {
    report.Add(field, "must be an iSCSI name such as iqn.2026-09.com.example:{}", example);
  }
}

void ValidateIdentity(const Report& report, const Node& node) {
  CheckDisplayName(report, node.Name);
  CheckUUID(report, node.UUID);
  // An empty kind passes as well, because IsLocal accepts it.
  if (!node.IsLocal() && node.Kind != kNodeRemote)
    report.Add("kind", R"(must be "local" or "remote")");
  // Only a remote Node needs an address, but a local one that has an address must still give it in
  // a valid form.
  if (node.ManagementAddress.empty()) {
    if (node.Kind == kNodeRemote) {
      report.Add("management_address", "a remote Node must say where it is reached");
    }
  } else if (!Matches(Pattern::kHostOrAddress, node.ManagementAddress)) {
    report.Add("management_address", "must be a hostname or an IP address");
  }
}

void ValidateCapacity(const Report& report, const Node& node) {
  // Problems carry the field names of the definition, allocatable_vcpus and
  // allocatable_memory_bytes, which differ from the member names.
  if (node.TotalVCPUCapacity == 0) report.Add("allocatable_vcpus", "must be at least 1");
  if (node.TotalMemoryBytes < kMinNodeMemoryBytes) {
    report.Add("allocatable_memory_bytes", "must be at least {}", kMinNodeMemoryBytes);
  }
  if (!node.VSAP.CPUs.empty() && !Matches(Pattern::kCPUList, node.VSAP.CPUs)) {
    report.Add("vsap.cpus", "must be a cpu list such as 3, 2-3 or 1,3-5");
  }
  // Zero threads pass, since there is just an upper limit.
  if (node.VSAP.Threads > kMaxVSAPThreads) {
    report.Add("vsap.threads", "must be at most {}", kMaxVSAPThreads);
  }
}

void ValidateISCSIPool(const Report& report, const StoragePool& pool) {
  if (!pool.Path.empty()) report.Add("path", "an iscsi pool has a portal and a target, not a path");
  if (!Matches(Pattern::kPortal, pool.Portal)) {
    report.Add("portal",
               "must be a host or address, with an optional port, such as 192.0.2.10:3260");
  }
  // The target is required, as an empty name doesn't match the pattern. The initiator is checked
  // only when it is given.
  CheckISCSIName(report, "target", pool.Target, "storage");
  if (!pool.Initiator.empty()) CheckISCSIName(report, "initiator", pool.Initiator, "tormel");
  // ValidISCSIUser lets an at sign through, so the second branch is needed: "ann@example" passes
  // the first test and is stopped by the second, while "a,b" is stopped by the first. At most one
  // of the two problems is reported.
  if (!pool.User.empty() && !ValidISCSIUser(pool.User)) {
    report.Add("user", "must be 1-64 letters, digits, dot, underscore or hyphen");
  } else if (pool.User.find('@') != std::string::npos) {
    // The iSCSI tools read the user from a URL and take what follows its first at sign for the
    // portal, so such a user would log in somewhere else.
    report.Add(
        "user",
        "must not hold an at sign: the iSCSI tools would read what follows it as the portal");
  }
  // A user without a password is accepted. The message doesn't quote the password.
  if (!pool.Password.empty() && pool.User.empty())
    report.Add("password", "a password needs a user");
}

// Directory and iSCSI pools are handled here; any other kind is looked up in the table behind
// PoolKindRulesOf. A kind without an entry is unsupported.
void ValidatePoolByKind(const Report& report, const StoragePool& pool) {
  if (pool.Kind == kPoolDir) {
    // An empty string means that the path is fine.
    const std::string problem = PoolPathProblem(pool.Path);
    if (!problem.empty()) report.Add("path", "{}", problem);
  } else if (pool.Kind == kPoolISCSI) {
    ValidateISCSIPool(report, pool);
  } else if (const std::optional<PoolKindRules> rules = PoolKindRulesOf(pool.Kind); !rules) {
    report.Add("kind", "unsupported pool kind {}", Quote(pool.Kind.str()));
  } else if (rules->Validate) {
    // A kind may be known and yet have no Validate, so it is tested before the call. Messages are
    // passed as arguments, not as the format, so braces in them stay plain text.
    for (const auto& [field, message] : rules->Validate(pool)) report.Add(field, "{}", message);
  }
}

// The name list spans all pools, so a repeated name is reported at the later pool.
void ValidatePools(const Report& node_report, const std::vector<StoragePool>& pools) {
  IdentifierList names("name", "pool name");
  for (size_t i = 0; i < pools.size(); ++i) {
    const Report report = node_report.At("storage_pools", i);
    names.Check(report, pools[i].Name);
    ValidatePoolByKind(report, pools[i]);
  }
}

void ValidateUplink(const Report& report, const ExternalNetwork& network) {
  if (network.Kind == kNetworkUser) {
    if (!network.HostInterface.empty()) {
      report.Add("host_interface",
                 "a NAT network leaves through the host's routing, not one interface");
    }
  } else if (network.Kind == kNetworkBridge) {
    // An empty bridge name is refused here too, and so is eth0.10, since the dot doesn't fit an
    // ID.
    if (!ValidID(network.Bridge))
      report.Add("bridge", "bridge networks must name a bridge interface");
  } else {
    report.Add("kind", "unsupported external network kind {}", Quote(network.Kind.str()));
  }
  // Applies to every kind. A NAT network with the host interface "a b" therefore gets two
  // problems, one for having an interface and one for its form.
  if (!network.HostInterface.empty() && !Matches(Pattern::kHostInterface, network.HostInterface)) {
    report.Add("host_interface", "must be a host interface name");
  }
}

void ValidateExternalNetworks(const Report& node_report,
                              const std::vector<ExternalNetwork>& networks) {
  IdentifierList names("name", "network name");
  for (size_t i = 0; i < networks.size(); ++i) {
    const Report report = node_report.At("external_networks", i);
    names.Check(report, networks[i].Name);
    ValidateUplink(report, networks[i]);
    CheckUUID(report, networks[i].UUID);
    CheckDescription(report, networks[i].Description);
  }
}

void ValidateInternalNetworks(const Report& node_report,
                              const std::vector<InternalNetwork>& networks,
                              const StateLayout* layout) {
  IdentifierList names("name", "network name");
  // Segment 0 is a number like any other here, so two networks that both have 0 are reported as
  // duplicates.
  std::set<uint16_t> segments;
  for (size_t i = 0; i < networks.size(); ++i) {
    const InternalNetwork& network = networks[i];
    const Report report = node_report.At("internal_networks", i);
    names.Check(report, network.Name);
    // The switch's socket path contains the network name, so the longest usable name depends on
    // the state directory. Without a layout that length can't be checked and is skipped.
    if (layout) CheckSocketPath(report, "name", layout->SwitchSocket(network.Name));
    if (!segments.insert(network.Segment).second) {
      report.Add("segment", "duplicate segment {}", network.Segment);
    }
    CheckUUID(report, network.UUID);
    CheckDescription(report, network.Description);
    // Zero selects the default. Both limits are allowed: 1280 and 9000 pass, 1279 and 9001 don't.
    if (network.MTU != 0 && (network.MTU < kMinMTU || network.MTU > kMaxMTU)) {
      report.Add("mtu", "must be 0 for the default, or between {} and {}", kMinMTU, kMaxMTU);
    }
  }
}

}  // namespace

// The layout may be null. The order of these calls is the order of the problems, which the tests
// compare line by line.
Status ValidateNode(const Node& node, const StateLayout* layout) {
  ValidationError problems;
  const Report report(problems);
  ValidateIdentity(report, node);
  ValidateCapacity(report, node);
  ValidatePools(report, node.StoragePools);
  ValidateExternalNetworks(report, node.ExternalNetworks);
  ValidateInternalNetworks(report, node.InternalNetworks, layout);
  return problems.OrNil();
}

// The spaces are not filtered by their Node, so the caller must pass only those that this Node
// hosts. Each use gives its own problem: two devices on one removed pool are two lines.
Status ValidateNodeStillHosts(const Node& changed, std::span<const ExecutionSpace> spaces) {
  ValidationError problems;
  for (const ExecutionSpace& space : spaces) {
    // The field is the Node's list as a whole, without an index, since a removed entry has no
    // place in it any more.
    auto removed = [&](const char* field, std::string_view use, std::string_view name) {
      problems.Add(field, "Execution Space {} {} {}, which this change removes", Quote(space.Name),
                   use, Quote(name));
    };
    for (const DeviceAssignment& device : space.Devices) {
      // A device without a pool uses nothing of the Node's storage and is passed over.
      if (!device.Pool.empty() && !changed.Pool(device.Pool)) {
        removed("storage_pools", "uses storage pool", device.Pool);
      }
    }
    for (const NetworkAssignment& adapter : space.Networks) {
      if (adapter.Scope == kScopeExternal && !changed.ExternalNetwork(adapter.Network)) {
        removed("external_networks", "is attached to external network", adapter.Network);
      } else if (adapter.Scope == kScopeInternal && !changed.InternalNetwork(adapter.Network)) {
        removed("internal_networks", "is attached to internal network", adapter.Network);
      }
    }
  }
  return problems.OrNil();
}

}  // namespace tormel::domain
