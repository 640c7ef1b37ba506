/*
 * Lists the volumes of a node's storage pools and answers which Execution Spaces hold a given
 * volume. ListVolumes builds one map of users from the node's definitions, then gathers the
 * volumes of each pool according to its kind: from an iSCSI target, from a registered driver or
 * from the files of a directory. A directory file is described from its lstat facts, then from its
 * name and first bytes, and last from its CKD header. VolumeFile and HoldersOf look up a single
 * volume. The map and HoldersOf both take their names from VolumesHeldBy, so they agree on what
 * counts as use.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "internal/runtime/manager.h"
#include "internal/runtime/volumes.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/ckd/info.h"
#include "pkg/extension/registry.h"

namespace tormel::runtime {
namespace {

// The engine writes the header of a new ECKD volume only over this many zero bytes.
constexpr size_t kBlankHeaderBytes = 512;
// Long enough for each magic that DetectVolumeFormat compares. A shorter file is "other" unless
// its name and size have settled the format before.
constexpr size_t kMagicBytes = 8;

// UsersOf writes these keys and the listing looks them up, so both must build them here: pool
// default and volume a.fba give "default/a.fba".
std::string UsersKey(std::string_view pool, std::string_view volume) {
  return fmt::format("{}/{}", pool, volume);
}

bool AllZero(std::span<const char> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == 0; });
}

// Reads exactly `bytes.size()` bytes from the start of the file.
bool ReadHead(int fd, std::span<char> bytes) {
  // pread takes its own offset and leaves the file position alone, so a second call on the same
  // descriptor starts again at byte 0.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (got < 0 && errno == EINTR) continue;
    // The end of the file before the buffer is full counts as failure, so a caller never judges a
    // partly filled header.
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

std::vector<domain::Volume> DirectoryVolumes(const domain::StoragePool& pool,
                                             const VolumeUsers& users) {
  std::vector<domain::Volume> volumes;
  // ListVolumes also comes here with a pool whose kind has no registered driver; without a path
  // such a pool lists nothing.
  if (pool.Path.empty()) return volumes;
  DIR* directory = opendir(pool.Path.c_str());
  if (!directory) return volumes;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    // Skips "." and ".." along with the hidden files.
    if (name.starts_with('.')) continue;
    Result<domain::Volume> volume = DescribeVolumeFile(pool, name);
    // Links and directories are refused by DescribeVolumeFile, and a file can vanish between
    // readdir and lstat. In either case the entry is left out and the listing goes on.
    if (!volume.ok()) continue;
    if (auto found = users.find(UsersKey(pool.Name, name)); found != users.end()) {
      volume->InUseBy = found->second;
    }
    volumes.push_back(std::move(volume).value());
  }
  closedir(directory);
  return volumes;
}

}  // namespace

void VolumeChange::Describe(json::Form& form) {
  form.OmitEmpty("name", Name);
  form.OmitEmpty("size_bytes", SizeBytes);
}

std::vector<std::string> VolumesHeldBy(const domain::ExecutionSpace& space,
                                       const domain::DeviceAssignment& device) {
  if (device.Pool.empty() || device.Volume.empty()) return {};
  std::vector<std::string> held{device.Volume};
  // The engine writes the guest's changes to a compressed volume into an overlay beside it;
  // losing that file loses them.
  if (device.Kind == domain::kDeviceS370DASD && device.Format == domain::kFormatCCKD &&
      !device.ReadOnly) {
    // The number is part of the name, so two Execution Spaces that write to one compressed volume
    // hold two different overlays.
    held.push_back(domain::S370OverlayName(device.Volume, space.ExecutionSpaceID));
  }
  return held;
}

VolumeUsers UsersOf(const std::vector<domain::ExecutionSpace>& spaces) {
  VolumeUsers users;
  for (const domain::ExecutionSpace& space : spaces) {
    for (const domain::DeviceAssignment& device : space.Devices) {
      for (const std::string& volume : VolumesHeldBy(space, device)) {
        users[UsersKey(device.Pool, volume)].push_back(space.Name);
      }
    }
  }
  return users;
}

Result<domain::Volume> DescribeVolumeFile(const domain::StoragePool& pool,
                                          const std::string& name) {
  const std::string path = JoinPath(pool.Path, name);
  struct stat facts {};
  // With lstat a symbolic link shows up as a link and fails the next check; stat would describe
  // its target as if it lay in the pool.
  if (lstat(path.c_str(), &facts) != 0) return SystemError("lstat", path);
  if (!S_ISREG(facts.st_mode)) return Errorf("{} is not a file", path);
  const uint64_t bytes = uint64_t(facts.st_size);
  domain::Volume volume{.Pool = pool.Name,
                        .Name = name,
                        .Path = path,
                        .Bytes = bytes,
                        .AllocatedBytes = StatBlocks(facts),
                        .Cylinders = domain::CylindersForBytes(bytes),
                        .Aligned = bytes % domain::kHostBlockBytes == 0};
  // Detection needs the cylinder count worked out from the size. DescribeCKD comes last because it
  // needs the format and replaces that count with the header's.
  volume.Format = DetectVolumeFormat(path, volume.Bytes, volume.Cylinders);
  DescribeCKD(volume);
  return volume;
}

domain::VolumeFormat DetectVolumeFormat(const std::string& path, uint64_t size,
                                        uint32_t cylinders) {
  const domain::VolumeFormat sized = domain::SizedFormatOf(path);
  // The ending alone does not decide: a .fba file of 1000 bytes leaves a rest of 488 after whole
  // 512-byte units, so it is judged by its bytes instead, as is an empty one. When the size fits,
  // the file is not even opened.
  if (!sized.empty() && size != 0 && size % 512 == 0) return sized;

  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return domain::kVolumeOther;
  const UniqueFd closer(fd);
  std::array<char, kBlankHeaderBytes> head{};
  // A file of fewer than eight bytes ends here, even one with a tape's name.
  if (!ReadHead(fd, std::span(head).first(kMagicBytes))) return domain::kVolumeOther;

  const std::string_view magic(head.data(), kMagicBytes);
  if (magic == "CKD_P370") return domain::kVolumeECKD;
  if (magic == "CKD_C370" || magic == "CKD_C064") return domain::kVolumeCCKD;
  // A tape is known by its name alone, so the CKD magics are tried first and win over the name.
  if (domain::IsTapeName(BaseName(path))) return domain::kVolumeTape;
  if (magic.substr(0, 4) == std::string_view("QFI\xfb", 4)) return domain::kVolumeQCOW2;
  // A volume with a geometry has room for the whole header, and the engine writes one only over
  // zeros: anything in it means the file is not a new volume.
  if (cylinders != 0 && ReadHead(fd, head) && AllZero(head)) return domain::kVolumeBlank;
  return domain::kVolumeOther;
}

void DescribeCKD(domain::Volume& volume) {
  if (volume.Format != domain::kVolumeECKD && volume.Format != domain::kVolumeCCKD) return;
  const Result<ckd::Info> info = ckd::ReadInfo(volume.Path);
  // Without a readable header the volume keeps the cylinders worked out from its size and gets no
  // device type.
  if (!info.ok()) return;
  volume.DeviceType = info->DeviceType;
  volume.Cylinders = info->Cylinders;
}

// Follows a symbolic link to its target, unlike DescribeVolumeFile.
uint64_t AllocatedBytes(const std::string& path) {
  struct stat facts {};
  return stat(path.c_str(), &facts) == 0 ? StatBlocks(facts) : 0;
}

// On Linux st_blocks counts units of 512 bytes whatever the block size of the file system, so 8
// blocks are 4096 bytes.
uint64_t StatBlocks(const struct stat& facts) { return uint64_t(facts.st_blocks) * 512; }

Result<std::vector<domain::Volume>> Manager::ListVolumes(const Context& ctx,
                                                         const std::string& node_id,
                                                         const std::string& pool_name) {
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const VolumeUsers users = UsersOf(TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id)));

  std::vector<domain::Volume> volumes;
  for (const domain::StoragePool& pool : node.StoragePools) {
    // A pool name that matches nothing gives an empty list, whereas an unknown node has already
    // ended in an error.
    if (!pool_name.empty() && pool.Name != pool_name) continue;
    std::vector<domain::Volume> found;
    if (pool.Kind == domain::kPoolISCSI) {
      found = ISCSIVolumes(ctx, pool, users);
    } else if (const auto driver = extension::PoolDriverFor(pool.Kind)) {
      Result<std::vector<domain::Volume>> listed = driver->Volumes(ctx, pool);
      if (!listed.ok()) {
        // A driver that fails costs the listing its own pool only; the other pools are still
        // listed.
        log_.Warn("a pool driver cannot list its volumes", "pool", pool.Name, "error",
                  listed.error());
        continue;
      }
      found = std::move(listed).value();
      // Whatever the driver put into these two fields is replaced, since the pool's name comes
      // from the node and the users from the definitions.
      for (domain::Volume& volume : found) {
        volume.Pool = pool.Name;
        const auto using_it = users.find(UsersKey(pool.Name, volume.Name));
        volume.InUseBy = using_it == users.end() ? std::vector<std::string>{} : using_it->second;
      }
    } else {
      found = DirectoryVolumes(pool, users);
    }
    std::move(found.begin(), found.end(), std::back_inserter(volumes));
  }
  // readdir promises no order, so the result is sorted by pool and then by volume name, byte by
  // byte. The stable sort keeps the driver's order where two volumes share a name.
  std::stable_sort(volumes.begin(), volumes.end(), [](const auto& a, const auto& b) {
    return std::tie(a.Pool, a.Name) < std::tie(b.Pool, b.Name);
  });
  return volumes;
}

Result<PoolFile> Manager::VolumeFile(const Context& ctx, const std::string& node_id,
                                     const std::string& pool_name, const std::string& volume_name) {
  // Checked before anything is looked up, so a malformed name is a validation error whatever the
  // node or the pool.
  TRY(domain::ValidateVolumeName(volume_name));
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("{}: no storage pool named {}", store::ErrNotFound, Quote(pool_name));
  PoolFile file{.Path = TRY(PathInPool(*pool, volume_name))};
  // The facts stay in the result for the caller. A link is not followed, so it is refused below as
  // not being a file.
  if (lstat(file.Path.c_str(), &file.Facts) != 0) {
    if (errno == ENOENT) {
      return Errorf("{}: no volume {}/{}", store::ErrNotFound, pool_name, volume_name);
    }
    return SystemError("lstat", file.Path).Wrap("reading volume");
  }
  if (!S_ISREG(file.Facts.st_mode)) {
    return Errorf("{}: {}/{} is not a file", store::ErrConflict, pool_name, volume_name);
  }
  return file;
}

Result<std::string> PathInPool(const domain::StoragePool& pool, const std::string& volume_name) {
  const std::string path = JoinPath(pool.Path, volume_name);
  // A name such as "sub/x" makes the parent <pool>/sub, which differs from the pool's own path and
  // is refused.
  if (DirName(path) != CleanPath(pool.Path)) {
    return Errorf("{}: {} does not name a file in the pool", store::ErrConflict,
                  Quote(volume_name));
  }
  return path;
}

Result<VolumeHolders> Manager::HoldersOf(const Context& ctx, const std::string& node_id,
                                         const std::string& pool_name,
                                         const std::string& volume_name) {
  VolumeHolders holders;
  for (const domain::ExecutionSpace& space :
       TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id))) {
    // Stops at the first device that holds the volume, so a space with two devices on it is named
    // once here, though twice in the map of UsersOf.
    const bool holds = std::any_of(space.Devices.begin(), space.Devices.end(), [&](const auto& d) {
      const std::vector<std::string> held = VolumesHeldBy(space, d);
      return d.Pool == pool_name && std::find(held.begin(), held.end(), volume_name) != held.end();
    });
    if (!holds) continue;
    holders.Names.push_back(space.Name);
    // Once one holder is active the runtime records of the others are not read; their names are
    // still collected.
    holders.AnyActive = holders.AnyActive || IsActive(ctx, space.ID);
  }
  return holders;
}

bool Manager::IsActive(const Context& ctx, const std::string& id) {
  // Any state other than inactive or unknown counts as active, so a record that says failed does
  // even with a PID of 0. A PID alone is enough too, and a space without a record is not active.
  const Result<domain::Runtime> record = stores_.runtimes.GetRuntime(ctx, id);
  return record.ok() && (record->PID != 0 || (record->Observed != domain::kObservedInactive &&
                                              record->Observed != domain::kObservedUnknown));
}

}  // namespace tormel::runtime
