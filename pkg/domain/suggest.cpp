/*
 * Builds starting points for Execution Spaces: a first definition fitted to a Node, a copy of an
 * existing one, and free numbers and IDs for additions. The functions only read what they are
 * given and return new values, so nothing is reserved. Asked twice about the same input, the
 * number and ID searches give the same answer; the caller has to store one result before asking
 * for the next.
 */
#include "pkg/domain/suggest.h"

#include <algorithm>
#include <limits>
#include <set>

#include "pkg/base/random.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/devno.h"

namespace tormel::domain {
namespace {

constexpr uint64_t kSuggestedMemoryBytes = 4 * kGiB;
constexpr uint32_t kSuggestedCylinders = 10017;  // A 3390-9.

// A total of 0 gives the full 4 GiB. Otherwise it is the smaller of 4 GiB and the total rounded
// down to a whole MiB: 3 GiB and a half MiB gives 3 GiB.
uint64_t SuggestedMemory(const Node& node) {
  if (node.TotalMemoryBytes == 0) return kSuggestedMemoryBytes;
  return std::min(kSuggestedMemoryBytes, node.TotalMemoryBytes / kMiB * kMiB);
}

DeviceAssignment SuggestedRootDevice(const Node& node) {
  // Chosen by kind, not by position in the list; without such a pool the device's pool name stays
  // empty.
  auto pool = std::ranges::find(node.StoragePools, kPoolDir, &StoragePool::Kind);
  return {.ID = "dasd0",
          .Name = "root",
          .Kind = kDeviceECKD,
          .Pool = pool != node.StoragePools.end() ? pool->Name : "",
          .Format = kFormatRaw,
          .DevNo = "fe.0.0100",
          .Cylinders = kSuggestedCylinders,
          .BootIndex = 1};
}

// `networks` must not be empty: without a bridge the first network is taken, and front() of an
// empty vector is undefined. SuggestedDefinition checks this before it calls.
NetworkAssignment SuggestedAdapter(const std::vector<ExternalNetwork>& networks) {
  auto bridge = std::ranges::find(networks, kNetworkBridge, &ExternalNetwork::Kind);
  return {.ID = "osa0",
          .Name = "lan",
          .Scope = kScopeExternal,
          .Network = bridge != networks.end() ? bridge->Name : networks.front().Name,
          .DevNo = "fe.0.0600",
          .Adapter = kAdapterOSA};
}

std::set<uint64_t> NumbersInUse(const ExecutionSpace& space) {
  std::set<uint64_t> used;
  auto take = [&](std::string_view devno, uint32_t count) {
    const std::optional<uint32_t> first = ParseDevNo(devno);
    // A number that does not parse takes nothing. The 64-bit offset keeps the sum from wrapping at
    // the top of uint32_t.
    for (uint64_t offset = 0; first && offset < count; ++offset) used.insert(*first + offset);
  };
  for (const DeviceAssignment& device : space.Devices) take(device.DevNo, 1);
  for (const NetworkAssignment& adapter : space.Networks)
    take(adapter.DevNo, adapter.ChannelCount());
  return used;
}

}  // namespace

ExecutionSpace SuggestedDefinition(const Node& node) {
  // Only a capacity of exactly 1 gives one VCPU; 0, as in an empty Node, gives 2.
  ExecutionSpace space{.NodeID = node.ID,
                       .Architecture = kArchS390X,
                       .MachineVersion = kMachineS390X,
                       .VCPUs = static_cast<uint16_t>(node.TotalVCPUCapacity == 1 ? 1 : 2),
                       .MemoryInitialBytes = SuggestedMemory(node),
                       .MemoryMaximumBytes = SuggestedMemory(node),
                       .Devices = {SuggestedRootDevice(node)},
                       .DesiredState = kDesiredInactive};
  space.SystemLoad.BootDevice = space.Devices.front().ID;
  if (!node.ExternalNetworks.empty()) space.Networks = {SuggestedAdapter(node.ExternalNetworks)};
  if (node.Facts.HasCapability(kCapabilityTN3270)) {
    space.Consoles = {{.ID = "tn0",
                       .Kind = kConsole3270,
                       .DevNo = "fe.0.0009",
                       .Listen = {.Address = "127.0.0.1", .Port = 3270}}};
  }
  return space;
}

uint16_t NextExecutionSpaceID(std::span<const ExecutionSpace> spaces) {
  std::set<uint32_t> used;
  for (const ExecutionSpace& space : spaces) used.insert(space.ExecutionSpaceID);
  // The counter is wider than the ID: a uint16_t would wrap from 65535 to 0, and with all numbers
  // taken the loop would never end.
  for (uint32_t number = 1; number <= std::numeric_limits<uint16_t>::max(); ++number) {
    if (!used.contains(number)) return number;
  }
  return 0;
}

ExecutionSpace CloneDefinition(const ExecutionSpace& source, std::string name,
                               uint16_t execution_space_id) {
  // Device IDs are copied unchanged, so BootDevice names the same device in the clone as in the
  // source.
  ExecutionSpace clone = source;
  clone.ID = NewID("part");
  clone.Name = std::move(name);
  clone.ExecutionSpaceID = execution_space_id;
  clone.Accelerator = {};
  clone.CPUMode.clear();
  clone.Lock.reset();
  clone.DesiredState = kDesiredInactive;
  clone.SystemLoad.BootOnce.clear();
  for (NetworkAssignment& adapter : clone.Networks) adapter.MAC.clear();
  return clone;
}

Result<std::string> SuggestDevNo(const ExecutionSpace& space, uint32_t base, int count) {
  const std::set<uint64_t> used = NumbersInUse(space);
  int run = 0;
  for (uint32_t number = base; number <= kMaxDevNo; ++number) {
    run = used.contains(number) ? 0 : run + 1;
    // `number` is the last of the run, so the run began at number + 1 - run: with 3 wanted, a run
    // completed at 0x107 gives fe.0.0105. A count of 0 or less is read as 1.
    if (run == std::max(count, 1)) return fmt::format("fe.0.{:04x}", number + 1 - run);
  }
  return Errorf("no free device number at or after 0x{:04x}", base);
}

std::string SuggestDeviceID(const ExecutionSpace& space, std::string_view prefix) {
  std::set<std::string_view> used;
  for (const DeviceAssignment& device : space.Devices) used.insert(device.ID);
  for (const NetworkAssignment& adapter : space.Networks) used.insert(adapter.ID);
  // Needs no bound: n IDs in use can block at most n candidates.
  for (size_t number = 0;; ++number) {
    std::string id = fmt::format("{}{}", prefix, number);
    if (!used.contains(id)) return id;
  }
}

}  // namespace tormel::domain
