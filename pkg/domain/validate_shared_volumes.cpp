/*
 * Rejects an Execution Space whose device would write where a neighbour, or another of its own
 * devices, already writes. Each writing device is reduced to a text that names the place its
 * writes land, and equal texts mean a clash. A map from that text to the spaces writing there is
 * filled from the neighbours first; the devices under validation are then looked up in it one by
 * one.
 */
#include <map>

#include "pkg/base/path.h"
#include "pkg/domain/rules.h"

namespace tormel::domain {
namespace {

bool Writes(const DeviceAssignment& device) {
  return !device.ReadOnly && device.Kind != kDeviceVirtioCDROM && !device.Volume.empty();
}

// Equal for two devices that write to the same place. The changes to a compressed volume go to an
// overlay that each Execution Space has for itself.
std::string WriteTarget(const DeviceAssignment& device, const ExecutionSpace& space,
                        const Node& node) {
  // Built from the directory path or the iSCSI location where there is one, so two pools with
  // different names but the same place give the same target. Other pools, and names the Node does
  // not know, are told apart by pool name alone.
  std::string target;
  if (const StoragePool* directory = node.DirPool(device.Pool)) {
    target = JoinPath(directory->Path, device.Volume);
  } else if (const StoragePool* pool = node.Pool(device.Pool); pool && pool->Kind == kPoolISCSI) {
    target = fmt::format("{}/{}", pool->Location(), device.Volume);
  } else {
    target = fmt::format("pool {}/{}", device.Pool, device.Volume);
  }
  return device.Format == kFormatCCKD ? fmt::format("{} overlay of {}", target, space.ID) : target;
}

}  // namespace

Status ValidateVolumesNotShared(const ExecutionSpace& space, const Node& node,
                                std::span<const ExecutionSpace> others) {
  std::map<std::string, std::vector<const ExecutionSpace*>> writers;
  for (const ExecutionSpace& other : others) {
    if (!AreNeighbours(space, other)) continue;
    for (const DeviceAssignment& device : other.Devices) {
      if (Writes(device)) writers[WriteTarget(device, other, node)].push_back(&other);
    }
  }

  ValidationError problems;
  for (size_t i = 0; i < space.Devices.size(); ++i) {
    const DeviceAssignment& device = space.Devices[i];
    if (!Writes(device)) continue;
    // Indexing adds an empty list for a target that has no writer yet; the reference is what the
    // push below extends.
    std::vector<const ExecutionSpace*>& rivals = writers[WriteTarget(device, space, node)];
    for (const ExecutionSpace* rival : rivals) {
      Report(problems)
          .At("devices", i)
          .Add("volume", "{}/{} is already a writable volume of {}", device.Pool, device.Volume,
               rival->Name);
    }
    // The space joins only after the check, so a device never clashes with itself, but a second
    // device of this space on the same target does. Looking at the last entry keeps a third one
    // from being reported twice against the same space.
    if (rivals.empty() || rivals.back() != &space) rivals.push_back(&space);
  }
  return problems.OrNil();
}

}  // namespace tormel::domain
