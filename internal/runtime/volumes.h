#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/storage_pool.h"
#include "pkg/domain/volume.h"

// What the volume operations of the Manager share: their error classes and the description of a
// single volume file.
namespace tormel::runtime {

inline constexpr ErrorClass ErrVolumeAttached{"the volume is attached to an Execution Space"};
inline constexpr ErrorClass ErrVolumeAttachedActive{
    "the volume is attached to an active Execution Space"};
inline constexpr ErrorClass ErrVolumeExists{"a volume of that name already exists"};
inline constexpr ErrorClass ErrNoSuchUnitRecord{"no such unit-record device"};
inline constexpr ErrorClass ErrNoRoom{"the storage pool does not have room for the image"};

// The body of an upload: fills the front of the buffer and answers how much, 0 at the end.
using BodyReader = std::function<Result<size_t>(std::span<char> buffer)>;

// The highest cylinder count that the ECKD engine addresses.
inline constexpr uint32_t kMaxECKDCylinders = domain::kMaxCylinders;

// What UpdateVolume is asked to do: an empty name keeps the name, a size of 0 keeps the size.
struct VolumeChange {
  std::string Name;
  uint64_t SizeBytes = 0;

  void Describe(json::Form& form);
  bool operator==(const VolumeChange&) const = default;
};

// A window of a printer's or punch's output, and the size of the whole file when it was read.
struct UnitRecordWindow {
  std::string Bytes;
  uint64_t Size = 0;
};

// ErrNoSuchUnitRecord unless the definition has a device of that ID and one of the kinds.
Status UnitRecordDevice(const domain::ExecutionSpace& space, const std::string& device_id,
                        const std::vector<domain::DeviceKind>& kinds);

// Who uses a volume, by the names of the Execution Spaces whose definitions name it.
struct VolumeHolders {
  std::vector<std::string> Names;
  bool AnyActive = false;
};

// A volume file of a directory pool, as it was when it was looked up.
struct PoolFile {
  std::string Path;
  struct stat Facts {};
};

// From "<pool>/<volume>" to the names of the Execution Spaces that use it, once per device.
using VolumeUsers = std::map<std::string, std::vector<std::string>>;

// The volumes of one pool that a device keeps in use: its own and, for a writable compressed
// System/370 volume, the overlay that takes the guest's writes.
std::vector<std::string> VolumesHeldBy(const domain::ExecutionSpace& space,
                                       const domain::DeviceAssignment& device);
VolumeUsers UsersOf(const std::vector<domain::ExecutionSpace>& spaces);

// The volume's file in a directory pool; ErrConflict for a name that would lead elsewhere.
Result<std::string> PathInPool(const domain::StoragePool& pool, const std::string& volume_name);

// A regular file of a directory pool as the listing shows it, without its users.
Result<domain::Volume> DescribeVolumeFile(const domain::StoragePool& pool, const std::string& name);

// Judged by the name and the first bytes; never fails: what cannot be read is "other".
domain::VolumeFormat DetectVolumeFormat(const std::string& path, uint64_t size, uint32_t cylinders);
// Takes the cylinders and the device type of an "eckd" or "cckd" volume from its header, if it
// can read one.
void DescribeCKD(domain::Volume& volume);
// What the file occupies on disk; 0 when it cannot be told.
uint64_t AllocatedBytes(const std::string& path);
uint64_t StatBlocks(const struct stat& facts);
// What unprivileged users may still write on the file system of `path`; empty when it cannot be
// told.
std::optional<uint64_t> FreeBytes(const std::string& path);

}  // namespace tormel::runtime
