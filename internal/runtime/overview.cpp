/*
 * Builds a snapshot of one Node: its capacity, how its Execution Spaces use it, its pools and
 * networks, and notices of what is wrong. QueryOverview drives everything. One pass over the
 * spaces adds up counts and claims and collects the notices of each space; the steps after it
 * depend on those sums. Pools are measured on disk at the time of the call, through a lister that
 * can be replaced. The Describe methods give the results their JSON names.
 */
#include "internal/runtime/overview.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/runtime/manager.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "pkg/extension/hooks.h"
#include "pkg/extension/registry.h"

namespace tormel::runtime {

void Capacity::Describe(json::Form& form) {
  form.Field("vcpu", VCPU);
  form.Field("memory_bytes", MemoryBytes);
}

void Notice::Describe(json::Form& form) {
  form.Field("kind", Kind);
  // Notices about capacity concern the whole Node and have no subject, so both fields are left out
  // for them.
  form.OmitEmpty("subject", Subject);
  form.OmitEmpty("subject_name", SubjectName);
  form.Field("message", Message);
}

void StorageSummary::Describe(json::Form& form) {
  form.Field("name", Name);
  form.Field("kind", Kind);
  form.Field("path", Path);
  form.Field("volumes", Volumes);
  form.Field("used_by_execution_spaces", UsedBy);
  form.Field("reachable", Reachable);
  form.OmitEmpty("note", Note);
  // Pools that are not measured leave these two out, while the provisioned and on-disk sums below
  // are written in any case.
  form.OmitEmpty("capacity_bytes", CapacityBytes);
  form.OmitEmpty("free_bytes", FreeBytes);
  form.Field("provisioned_bytes", ProvisionedBytes);
  form.Field("on_disk_bytes", OnDiskBytes);
  form.OmitEmpty("filesystem", Filesystem);
}

void NetworkSummary::Describe(json::Form& form) {
  form.Field("name", Name);
  form.Field("scope", Scope);
  form.Field("kind", Kind);
  form.Field("attachments", Attachments);
  form.Field("operational", Operational);
  form.OmitEmpty("note", Note);
}

void Overview::Describe(json::Form& form) {
  form.Field("node", Node);
  form.Field("configured", Configured);
  form.Field("allocated", Allocated);
  form.Field("running", Running);
  form.Field("execution_space_counts", ExecutionSpaceCounts);
  form.Field("health_counts", HealthCounts);
  form.Field("total_execution_spaces", TotalExecutionSpaces);
  form.Field("warnings", Warnings);
  form.Field("blockers", Blockers);
  form.Field("storage", Storage);
  form.Field("network", Network);
}

namespace {

Result<std::vector<std::string>> ReadDirectory(const std::string& dir) {
  DIR* stream = opendir(dir.c_str());
  if (!stream) return SystemError("list", dir);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite the entry.
    names.emplace_back(name);
  }
  closedir(stream);
  // readdir gives no particular order; sorting makes the result the same from call to call.
  std::sort(names.begin(), names.end());
  return names;
}

Notice SpaceNotice(const domain::ExecutionSpace& space, std::string kind, std::string message) {
  return Notice{std::move(kind), space.ID, space.Name, std::move(message)};
}

// Device and adapter faults stop an Execution Space that should run; otherwise they only warn.
std::vector<Notice>& ListFor(Overview& overview, const domain::ExecutionSpace& space) {
  // A reference to the list inside `overview`, so a push_back on the result lands there.
  return space.DesiredState == domain::kDesiredActive ? overview.Blockers : overview.Warnings;
}

// lstat does not follow symbolic links, so a link to an image is not regular and is neither
// counted nor measured.
bool IsRegular(const std::string& path, struct stat* facts) {
  return lstat(path.c_str(), facts) == 0 && S_ISREG(facts->st_mode);
}

std::string Joined(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash: "/pool/" and "a" give "/pool/a", as "/pool" and "a" do.
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Rounds down: 1610612736 bytes give 1536, and anything below 1048576 gives 0.
uint64_t MiB(uint64_t bytes) { return bytes / (uint64_t(1) << 20); }

std::vector<StorageSummary> SummariseStorage(const domain::Node& node, const UseCounts& pools) {
  std::vector<StorageSummary> summaries;
  for (const domain::StoragePool& pool : node.StoragePools) {
    StorageSummary summary;
    summary.Name = pool.Name;
    summary.Kind = pool.Kind.str();
    summary.Path = pool.Path;
    if (auto found = pools.find(pool.Name); found != pools.end()) summary.UsedBy = found->second;
    // A driver registered for the kind goes first and answers for location and reachability. Such
    // pools are not listed or measured here.
    if (const std::shared_ptr<extension::PoolDriver> driver = extension::PoolDriverFor(pool.Kind)) {
      summary.Path = pool.Location();
      summary.Reachable = driver->Available(Context());
    } else if (pool.Kind == domain::kPoolISCSI) {
      summary.Path = "iscsi://" + pool.PortalAddress() + "/" + pool.Target;
      // Set without a connection attempt, so it tells nothing about the portal.
      summary.Reachable = true;
    } else {
      const auto [count, readable] = CountVolumes(pool.Path);
      summary.Volumes = count;
      summary.Reachable = readable;
      if (!readable) {
        summary.Note = "the pool directory cannot be read";
      } else {
        // Runs only once the directory has been listed, and lists it again for the sizes.
        MeasurePool(summary);
      }
    }
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace

// Returns the one lister that CountVolumes and MeasurePool share. Assigning to the result replaces
// it for the whole process; do so while no overview is running, as it is read without a lock.
DirectoryLister& OverviewDirectoryLister() {
  static DirectoryLister lister = ReadDirectory;
  return lister;
}

std::pair<int64_t, bool> CountVolumes(const std::string& dir) {
  const Result<std::vector<std::string>> names = OverviewDirectoryLister()(dir);
  // The false tells a directory that cannot be read from an empty one, which gives {0, true}.
  if (!names.ok()) return {0, false};
  int64_t count = 0;
  for (const std::string& name : *names) {
    struct stat facts {};
    if (IsRegular(Joined(dir, name), &facts)) ++count;
  }
  return {count, true};
}

void MeasurePool(StorageSummary& summary) {
  struct stat dir_facts {};
  if (stat(summary.Path.c_str(), &dir_facts) == 0) {
    // The device number as text. Pools with the same value lie on one filesystem, so their
    // capacity and free bytes are the same space and must not be added up.
    summary.Filesystem = std::to_string(uint64_t(dir_facts.st_dev));
  }
  struct statvfs fs {};
  if (statvfs(summary.Path.c_str(), &fs) == 0) {
    summary.CapacityBytes = uint64_t(fs.f_blocks) * fs.f_frsize;
    // f_bavail leaves out the blocks reserved for the superuser. Both counts are in units of
    // f_frsize: 1000 blocks of 4096 give 4096000 bytes.
    summary.FreeBytes = uint64_t(fs.f_bavail) * fs.f_frsize;
  }
  const Result<std::vector<std::string>> names = OverviewDirectoryLister()(summary.Path);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    struct stat facts {};
    const std::string path = Joined(summary.Path, name);
    if (!IsRegular(path, &facts)) continue;
    // st_size is the length of the file including its holes, so a sparse image of 10 GiB adds all
    // 10 GiB here, however little of it is allocated.
    summary.ProvisionedBytes += uint64_t(facts.st_size);
    summary.OnDiskBytes += StatBlocks(facts);
  }
}

// The chain on health adds at most one notice. The check after it is separate and can add a second
// for the same space.
void CollectExecutionSpaceNotices(Overview& overview, const domain::ExecutionSpace& space,
                                  const ExecutionSpaceStatus& status,
                                  const domain::Health& health) {
  const std::string& observed = status.Runtime.Observed.str();
  if (health == domain::kHealthUnknown) {
    overview.Warnings.push_back(SpaceNotice(space, "execution-space-state-unknown",
                                            "TORMEL cannot determine this Execution Space's state"));
  } else if (health == domain::kHealthAttention && space.DesiredState == domain::kDesiredActive) {
    overview.Warnings.push_back(
        SpaceNotice(space, "execution-space-not-running", "should be active but is " + observed));
  } else if (health == domain::kHealthAttention) {
    overview.Warnings.push_back(SpaceNotice(space, "execution-space-unexpectedly-running",
                                            "is " + observed + " but is not desired active"));
  } else if (health == domain::kHealthFailed) {
    // A blocker whatever the desired state is, unlike the faults that go through ListFor.
    overview.Blockers.push_back(SpaceNotice(
        space, "execution-space-failed",
        status.Runtime.LastError.empty() ? "the Execution Space failed" : status.Runtime.LastError));
  }
  // All three must hold: a space that is unreachable in another observed state gets no notice
  // here.
  if (!status.Error.empty() && !status.Reachable &&
      status.Runtime.Observed == domain::kObservedStarting) {
    overview.Blockers.push_back(
        SpaceNotice(space, "execution-space-unreachable",
                    "the process is running but is not answering: " + status.Error));
  }
}

void CollectAttachmentNotices(Overview& overview, const domain::Node& node,
                              const domain::ExecutionSpace& space) {
  for (const domain::DeviceAssignment& device : space.Devices) {
    // Skips a device that names neither pool nor volume, as there is nothing to look for.
    if (device.Pool.empty() && device.Volume.empty()) continue;
    const domain::StoragePool* pool = node.Pool(device.Pool);
    if (!pool) {
      ListFor(overview, space).push_back(SpaceNotice(
          space, "storage-missing",
          fmt::format("device {} names storage pool {}, which the Node does not have",
                      device.DevNo, Quote(device.Pool))));
      continue;
    }
    // Only a directory pool has a path under which the volume can be looked up.
    if (device.Volume.empty() || pool->Kind != domain::kPoolDir) continue;
    struct stat facts {};
    // Just ENOENT proves the volume missing; a denied permission, for one, says nothing about it.
    // A dangling link counts as present, because lstat looks at the link itself.
    if (lstat(Joined(pool->Path, device.Volume).c_str(), &facts) != 0 && errno == ENOENT) {
      ListFor(overview, space).push_back(
          SpaceNotice(space, "storage-missing",
                      fmt::format("device {}: volume {}/{} is missing", device.DevNo, pool->Name,
                                  device.Volume)));
    }
  }
  for (const domain::NetworkAssignment& adapter : space.Networks) {
    // Any scope other than internal is looked up among the external networks.
    const bool known = adapter.Scope == domain::kScopeInternal
                           ? node.InternalNetwork(adapter.Network) != nullptr
                           : node.ExternalNetwork(adapter.Network) != nullptr;
    if (known) continue;
    ListFor(overview, space).push_back(SpaceNotice(
        space, "network-attachment-broken",
        fmt::format("adapter {} is attached to network {}, which the Node does not have",
                    adapter.DevNo, Quote(adapter.Network))));
  }
}

// Needs the finished sums in Allocated, so it runs after the loop over the spaces. A claim equal
// to the capacity is fine: 8 vCPU of 8 give no notice, 9 of 8 do.
void CollectCapacityNotices(Overview& overview) {
  if (overview.Allocated.VCPU > overview.Configured.VCPU) {
    overview.Warnings.push_back(Notice{
        "vcpu-overcommitted", "", "",
        fmt::format("execution spaces desired active claim {} vCPU against a configured capacity "
                    "of {}",
                    overview.Allocated.VCPU, overview.Configured.VCPU)});
  }
  // Compared in bytes but printed in whole MiB, so an excess below one MiB can show the same
  // figure twice.
  if (overview.Allocated.MemoryBytes > overview.Configured.MemoryBytes) {
    overview.Warnings.push_back(Notice{
        "memory-overcommitted", "", "",
        fmt::format("execution spaces desired active claim {} MiB against a configured capacity "
                    "of {} MiB",
                    MiB(overview.Allocated.MemoryBytes), MiB(overview.Configured.MemoryBytes))});
  }
}

void CollectNetworkNotices(Overview& overview) {
  for (const NetworkSummary& network : overview.Network) {
    // A network that nobody is attached to harms no one, so it gives no warning even when it is
    // down.
    if (network.Operational || network.Attachments == 0) continue;
    overview.Warnings.push_back(Notice{
        "network-not-operational", network.Name, network.Name,
        fmt::format("{} interface(s) are attached to network {}, which cannot carry traffic: {}",
                    network.Attachments, Quote(network.Name), network.Note)});
  }
}

std::vector<NetworkSummary> Manager::SummariseNetworks(const Context& ctx,
                                                       const domain::Node& node,
                                                       const UseCounts& attachments) const {
  const Result<std::vector<NetworkView>> views = NodeNetworks(ctx, node);
  std::vector<NetworkSummary> summaries;
  // The overview still answers when the networks cannot be read; its list is then empty and gives
  // no notices.
  if (!views.ok()) return summaries;
  for (const NetworkView& view : *views) {
    NetworkSummary summary;
    summary.Name = view.Name;
    summary.Scope = view.Type;
    summary.Kind = view.Type == "internal" ? "tormel-internal" : view.Kind;
    // The key must be built as QueryOverview builds it, type or scope, "/", name. It keeps an
    // internal and an external network of the same name apart: "internal/lan" and "external/lan".
    if (auto found = attachments.find(view.Type + "/" + view.Name); found != attachments.end()) {
      summary.Attachments = found->second;
    }
    // "idle" counts as operational; any other status makes the network unfit once something is
    // attached.
    summary.Operational = view.Status == "online" || view.Status == "idle";
    summary.Note = view.StatusDetail;
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

// An error from the Node, the list of spaces or the query of a single space ends the whole call,
// so a partly filled Overview is not returned.
Result<Overview> Manager::QueryOverview(const Context& ctx, const std::string& node_id) {
  Overview overview;
  overview.Node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const std::vector<domain::ExecutionSpace> spaces =
      TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id));
  overview.Configured = {overview.Node.TotalVCPUCapacity, overview.Node.TotalMemoryBytes};
  overview.TotalExecutionSpaces = int64_t(spaces.size());
  std::map<std::string, domain::ObservedState> observed;
  UseCounts pool_uses;
  UseCounts attachments;
  for (const domain::ExecutionSpace& space : spaces) {
    const ExecutionSpaceStatus status = TRY(Query(ctx, space.ID));
    const domain::ObservedState& state = status.Runtime.Observed;
    observed[space.ID] = state;
    const domain::Health health = domain::DeriveHealth(space.DesiredState, state);
    ++overview.ExecutionSpaceCounts[state.str()];
    ++overview.HealthCounts[health.str()];
    // The larger of the two counts: 2 GiB initial and 4 GiB maximum claim 4 GiB, and a maximum of
    // 0 leaves the initial size.
    const uint64_t memory = std::max(space.MemoryInitialBytes, space.MemoryMaximumBytes);
    // Allocated follows what is desired and Running what is observed. A space that should be
    // active but is down counts only in the first, an unexpectedly running one only in the second.
    if (space.DesiredState == domain::kDesiredActive) {
      overview.Allocated.VCPU += space.VCPUs;
      overview.Allocated.MemoryBytes += memory;
    }
    if (domain::IsUp(state)) {
      overview.Running.VCPU += space.VCPUs;
      overview.Running.MemoryBytes += memory;
    }
    // A set, because the result counts spaces and not devices: three disks in one pool add 1 to
    // that pool.
    std::set<std::string> pools;
    for (const domain::DeviceAssignment& device : space.Devices) {
      if (!device.Pool.empty()) pools.insert(device.Pool);
    }
    for (const std::string& pool : pools) ++pool_uses[pool];
    for (const domain::NetworkAssignment& adapter : space.Networks) {
      // Adapters are counted one by one, so two on the same network add 2.
      ++attachments[adapter.Scope.str() + "/" + adapter.Network];
    }
    CollectExecutionSpaceNotices(overview, space, status, health);
    CollectAttachmentNotices(overview, overview.Node, space);
  }
  // Needs the observed state of every space, hence after the loop. It replaces the State only in
  // this copy of the Node.
  overview.Node.State = domain::DeriveState(spaces, observed);
  CollectCapacityNotices(overview);
  overview.Storage = SummariseStorage(overview.Node, pool_uses);
  overview.Network = SummariseNetworks(ctx, overview.Node, attachments);
  // Reads overview.Network, so it must follow the assignment above.
  CollectNetworkNotices(overview);
  return overview;
}

}  // namespace tormel::runtime
