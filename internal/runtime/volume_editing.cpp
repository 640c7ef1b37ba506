/*
 * Creates, renames, grows, aligns and deletes the volumes of a node's storage pools. Sized
 * creation, updates and deletion first ask whether a driver serves the pool and hand the work over
 * if so; otherwise the volume is a file in the pool's directory and is changed there. Before an
 * existing volume is touched, the code checks which execution spaces hold it, and how strict that
 * check is depends on the operation. Successful changes to files are audited after they are made,
 * and the answer is built from the resulting size.
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/volumes.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/extension/hooks.h"

namespace tormel::runtime {
namespace {

// Gives the "pool/volume" form that audit records and errors share.
std::string Named(std::string_view pool, std::string_view volume) {
  return fmt::format("{}/{}", pool, volume);
}

// Returns the bare errno, as it has only a descriptor; the caller adds the path.
Status SetLength(int fd, uint64_t bytes) {
  while (ftruncate(fd, off_t(bytes)) != 0) {
    if (errno != EINTR) return Error::FromErrno();
  }
  return {};
}

// Makes the file exclusively under its own name, so that it never replaces another volume, and
// sizes it without writing, so that it stays sparse. A file that cannot be completed is removed.
Status CreatePoolFile(const Audit& audit, const std::string& pool, const std::string& name,
                      const std::string& path, uint64_t bytes) {
  // O_EXCL makes the check for the name and its creation one step, so callers need no lookup of
  // their own and two creations cannot both succeed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A taken name is a refusal and is audited; other errors just go back to the caller.
    if (errno == EEXIST) {
      audit.Refused(Named(pool, name) + ": exists");
      return Errorf("{}: {}", ErrVolumeExists, Named(pool, name));
    }
    return SystemError("open", path).Wrap("creating volume");
  }
  if (Status sized = SetLength(fd, bytes); !sized.ok()) {
    const Error failure = Errorf("ftruncate {}: {}", path, sized.error());
    close(fd);
    // If the removal fails too, that error is returned instead, since the file then still occupies
    // the name.
    if (Status removed = RemoveFile(path); !removed.ok())
      return removed.error().Wrap("sizing volume");
    return failure.Wrap("sizing volume");
  }
  if (close(fd) != 0) {
    // Built before RemoveFile, which could overwrite the errno it reports.
    const Error failure = SystemError("close", path);
    if (Status removed = RemoveFile(path); !removed.ok()) {
      return removed.error().Wrap("creating volume");
    }
    return failure.Wrap("creating volume");
  }
  return {};
}

// Retries while a signal interrupts it.
Status TruncatePath(const std::string& path, uint64_t bytes) {
  while (truncate(path.c_str(), off_t(bytes)) != 0) {
    if (errno != EINTR) return SystemError("truncate", path);
  }
  return {};
}

// The volume at `path` as an edit left it, `bytes` long.
domain::Volume VolumeOfSize(const std::string& pool, const std::string& name,
                            const std::string& path, uint64_t bytes,
                            std::vector<std::string> in_use_by = {}) {
  // Cylinders, format and alignment are worked out again from the new size, so the answer does not
  // carry values from before the edit.
  const uint32_t cylinders = domain::CylindersForBytes(bytes);
  return domain::Volume{.Pool = pool,
                        .Name = name,
                        .Path = path,
                        .Bytes = bytes,
                        .AllocatedBytes = AllocatedBytes(path),
                        .Cylinders = cylinders,
                        .Format = DetectVolumeFormat(path, bytes, cylinders),
                        .Aligned = bytes % domain::kHostBlockBytes == 0,
                        .InUseBy = std::move(in_use_by)};
}

}  // namespace

// Makes an empty ECKD volume of a given number of cylinders. The file only gets its length here,
// so it reads as zeros and is reported as blank.
Result<domain::Volume> Manager::CreateVolume(const Context& ctx, const std::string& actor,
                                             const std::string& node_id,
                                             const std::string& pool_name,
                                             const std::string& volume_name, uint32_t cylinders) {
  TRY(domain::ValidateVolumeName(volume_name));
  if (cylinders == 0) return Errorf("{}: a volume needs at least one cylinder", store::ErrConflict);
  // A larger volume would be made, and no engine could ever open it.
  if (cylinders > kMaxECKDCylinders) {
    return Errorf("{}: an ECKD volume has at most {} cylinders, the most the engine addresses",
                  store::ErrConflict, kMaxECKDCylinders);
  }
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  // Asked before the directory lookup, so that a block pool gets an answer that says why it does
  // not fit.
  if (const domain::StoragePool* pool = node.Pool(pool_name); pool && pool->IsBlockPool()) {
    return Errorf("{}: an ECKD volume is a file, and {} is a {} pool: it needs a directory pool",
                  store::ErrConflict, pool_name, pool->Kind);
  }
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("{}: no storage pool named {}", store::ErrNotFound, Quote(pool_name));
  const std::string path = TRY(PathInPool(*pool, volume_name));

  const Audit audit(stores_.audit, actor, "volume-create", node_id);
  const uint64_t bytes = domain::VolumeFileBytes(cylinders);
  TRY(CreatePoolFile(audit, pool_name, volume_name, path, bytes));
  audit.Success(
      fmt::format("{}, {} cylinders, {} bytes", Named(pool_name, volume_name), cylinders, bytes));
  // Aligned is set without being computed, so it relies on VolumeFileBytes giving whole host
  // blocks.
  return domain::Volume{.Pool = pool_name,
                        .Name = volume_name,
                        .Path = path,
                        .Bytes = bytes,
                        .AllocatedBytes = AllocatedBytes(path),
                        .Cylinders = cylinders,
                        .Format = domain::kVolumeBlank,
                        .Aligned = true};
}

// Makes a volume whose size is given in bytes. The name must end in the format's suffix, because
// UpdateVolume later learns the format from the name alone.
Result<domain::Volume> Manager::CreateSizedVolume(const Context& ctx, const std::string& actor,
                                                  const std::string& node_id,
                                                  const std::string& pool_name,
                                                  const std::string& volume_name,
                                                  const domain::VolumeFormat& format,
                                                  uint64_t bytes) {
  TRY(domain::ValidateVolumeName(volume_name));
  // An empty suffix marks a format that cannot be created by size.
  const std::string_view suffix = domain::SizedSuffix(format);
  if (suffix.empty()) {
    return Errorf("{}: {} volumes are not created by size", store::ErrConflict,
                  Quote(format.str()));
  }
  if (!volume_name.ends_with(suffix)) {
    return Errorf("{}: a {} volume's name ends in {}", store::ErrConflict, format, suffix);
  }
  if (Status sized = domain::ValidateSizedVolume(format, bytes); !sized.ok()) {
    return Errorf("{}: {}", store::ErrConflict, sized.error().message());
  }
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  if (const domain::StoragePool* pool = node.Pool(pool_name)) {
    // Name, suffix and size have been checked by now, for driver pools as for directories. The
    // branch comes before PathInPool, as such a volume is not looked up as a file.
    if (const auto driver = DriverFor(pool->Kind)) {
      return CreateDriverVolume(ctx, actor, node_id, *driver, *pool, volume_name, format, bytes);
    }
  }
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("{}: no storage pool named {}", store::ErrNotFound, Quote(pool_name));
  const std::string path = TRY(PathInPool(*pool, volume_name));

  const Audit audit(stores_.audit, actor, "volume-create", node_id);
  TRY(CreatePoolFile(audit, pool_name, volume_name, path, bytes));
  audit.Success(fmt::format("{}, {}, {} bytes", Named(pool_name, volume_name), format, bytes));
  // Aligned relies on ValidateSizedVolume having turned down sizes that are not whole host blocks.
  return domain::Volume{.Pool = pool_name,
                        .Name = volume_name,
                        .Path = path,
                        .Bytes = bytes,
                        .AllocatedBytes = AllocatedBytes(path),
                        .Format = format,
                        .Aligned = true};
}

// Renames a volume, grows it, or does both. All checks for both come before the first change, so a
// refused size does not leave the volume renamed.
Result<domain::Volume> Manager::UpdateVolume(const Context& ctx, const std::string& actor,
                                             const std::string& node_id,
                                             const std::string& pool_name,
                                             const std::string& volume_name,
                                             const VolumeChange& change) {
  if (const std::optional<DriverRoute> route = DriverPool(ctx, node_id, pool_name)) {
    return UpdateDriverVolume(ctx, actor, node_id, *route->Driver, route->Pool, volume_name,
                              change);
  }
  const PoolFile file = TRY(VolumeFile(ctx, node_id, pool_name, volume_name));
  const uint64_t size = uint64_t(file.Facts.st_size);
  // Comes from the name's ending, not the content, which is why a rename may not change the
  // ending.
  const domain::VolumeFormat kind = domain::SizedFormatOf(volume_name);
  const VolumeHolders holders = TRY(HoldersOf(ctx, node_id, pool_name, volume_name));

  // An empty name, or the present one, means no rename; a size of 0, or the present one, likewise
  // means no resize.
  const bool rename = !change.Name.empty() && change.Name != volume_name;
  if (rename) {
    TRY(domain::ValidateVolumeName(change.Name));
    // Renaming "a.fba" to "a.raw" is refused here, as it would turn the volume into another kind.
    if (domain::SizedFormatOf(change.Name) != kind) {
      return Errorf("{}: the name ending (.fba, .raw) says what a volume is, and a rename keeps it",
                    store::ErrConflict);
    }
    // Any holder blocks a rename, active or not, because definitions refer to the volume by name.
    // A resize below is blocked only by active holders.
    if (!holders.Names.empty()) {
      return Errorf("{}: {}; a renamed volume would leave them without it", ErrVolumeAttached,
                    Join(holders.Names, ", "));
    }
  }
  const bool resize = change.SizeBytes != 0 && change.SizeBytes != size;
  if (resize) {
    if (kind != domain::kVolumeFBA && kind != domain::kVolumeRaw) {
      return Errorf(
          "{}: only FBA and raw virtio-blk volumes are resized; an ECKD volume's size is its "
          "geometry",
          store::ErrConflict);
    }
    if (change.SizeBytes < size) {
      return Errorf("{}: a volume only grows; shrinking it would cut off the guest's data",
                    store::ErrConflict);
    }
    if (holders.AnyActive) {
      return Errorf("{}: {}", ErrVolumeAttachedActive, Join(holders.Names, ", "));
    }
    if (Status sized = domain::ValidateSizedVolume(kind, change.SizeBytes); !sized.ok()) {
      return Errorf("{}: {}", store::ErrConflict, sized.error().message());
    }
  }

  std::string name = volume_name;
  std::string path = file.Path;
  if (rename) {
    // The target stays in the directory of the source, so a rename never moves a volume out of its
    // pool.
    const std::string target = JoinPath(DirName(file.Path), change.Name);
    // RENAME_NOREPLACE makes the kernel fail with EEXIST if the name is taken; a plain rename
    // would silently replace that volume.
    if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return Errorf("{}: {}", ErrVolumeExists, Named(pool_name, change.Name));
      return SystemError("rename", path).Wrap("renaming volume");
    }
    // Audited at once and apart from the resize, since the rename stays in effect even if the
    // resize then fails.
    Audit(stores_.audit, actor, "volume-rename", node_id)
        .Success(fmt::format("{} to {}", Named(pool_name, volume_name), change.Name));
    name = change.Name;
    // The resize has to use the new path, as the old one no longer exists.
    path = target;
  }
  uint64_t bytes = size;
  if (resize) {
    // Growing with truncate adds a hole that reads as zeros, so the existing data stays and no
    // blocks are written.
    TRY(TruncatePath(path, change.SizeBytes).Wrap("resizing volume"));
    Audit(stores_.audit, actor, "volume-resize", node_id)
        .Success(fmt::format("{}: {} to {} bytes", Named(pool_name, name), size, change.SizeBytes));
    bytes = change.SizeBytes;
  }
  // The holders found earlier still apply: after a rename there are none, and after a resize they
  // are inactive ones.
  return VolumeOfSize(pool_name, name, path, bytes, holders.Names);
}

// Brings a volume file to a whole number of host blocks. Active spaces that hold the volume block
// it; inactive ones do not.
Result<domain::Volume> Manager::AlignVolume(const Context& ctx, const std::string& actor,
                                            const std::string& node_id,
                                            const std::string& pool_name,
                                            const std::string& volume_name) {
  TRY(domain::ValidateVolumeName(volume_name));
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("{}: no storage pool named {}", store::ErrNotFound, Quote(pool_name));
  const std::string path = TRY(PathInPool(*pool, volume_name));
  struct stat facts {};
  if (lstat(path.c_str(), &facts) != 0) {
    if (errno == ENOENT) {
      return Errorf("{}: no volume {}", store::ErrNotFound, Named(pool_name, volume_name));
    }
    return SystemError("lstat", path).Wrap("reading volume");
  }
  // lstat reported on the name itself, so a symlink stops here. truncate would follow it and
  // change the file it points to.
  if (!S_ISREG(facts.st_mode)) {
    return Errorf("{}: {} is not a file", store::ErrConflict, Named(pool_name, volume_name));
  }

  const Audit audit(stores_.audit, actor, "volume-align", node_id);
  for (const domain::ExecutionSpace& space :
       TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id))) {
    for (const domain::DeviceAssignment& device : space.Devices) {
      // One device can hold several volumes, so the name is searched for in the whole list rather
      // than compared with a single field.
      const std::vector<std::string> held = VolumesHeldBy(space, device);
      if (device.Pool != pool_name ||
          std::find(held.begin(), held.end(), volume_name) == held.end()) {
        continue;
      }
      // Activity belongs to the space, not the device, so one inactive answer settles all its
      // devices. The break leaves only the inner loop, and the next space is still checked.
      if (!IsActive(ctx, space.ID)) break;
      audit.Refused(
          fmt::format("{}: attached to active {}", Named(pool_name, volume_name), space.Name));
      return Errorf("{}: {}", ErrVolumeAttachedActive, space.Name);
    }
  }

  const uint64_t size = uint64_t(facts.st_size);
  const uint64_t bytes = domain::AlignToHostBlock(size);
  // A size that is already aligned changes nothing and leaves no audit record, so repeating the
  // call does no harm.
  if (bytes != size) {
    TRY(TruncatePath(path, bytes).Wrap("aligning volume"));
    audit.Success(fmt::format("{}: {} to {} bytes", Named(pool_name, volume_name), size, bytes));
  }
  return VolumeOfSize(pool_name, volume_name, path, bytes);
}

// Deletes a volume that no execution space holds, through the pool's driver or by removing the
// file. Both routes share one check for holders.
Status Manager::DeleteVolume(const Context& ctx, const std::string& actor,
                             const std::string& node_id, const std::string& pool_name,
                             const std::string& volume_name) {
  const Audit audit(stores_.audit, actor, "volume-delete", node_id);
  // Any holder is enough to refuse, even an inactive one, because its definition would name a
  // volume that is gone. With no holders it returns success and the caller goes on.
  auto refuse_used = [&](const VolumeHolders& holders) -> Status {
    if (holders.Names.empty()) return {};
    const std::string users = Join(holders.Names, ", ");
    audit.Refused(fmt::format("{}: attached to {}", Named(pool_name, volume_name), users));
    return Errorf("{}: {}; detach it from them first", ErrVolumeAttached, users);
  };

  if (const std::optional<DriverRoute> route = DriverPool(ctx, node_id, pool_name)) {
    TRY(domain::ValidateVolumeName(volume_name));
    // The inner TRY returns if the holders cannot be read, the outer one if there are any, so the
    // driver is not reached in either case.
    TRY(refuse_used(TRY(HoldersOf(ctx, node_id, pool_name, volume_name))));
    TRY(route->Driver->DeleteVolume(ctx, route->Pool, volume_name).Wrap("deleting volume"));
    audit.Success(Named(pool_name, volume_name));
    return {};
  }
  // The file is looked up first, so a failed lookup is reported before any question of holders.
  const PoolFile file = TRY(VolumeFile(ctx, node_id, pool_name, volume_name));
  TRY(refuse_used(TRY(HoldersOf(ctx, node_id, pool_name, volume_name))));
  // unlink removes only the name; a process that still has the file open keeps its data until it
  // closes it.
  if (unlink(file.Path.c_str()) != 0)
    return SystemError("remove", file.Path).Wrap("deleting volume");
  // Recorded after the removal, so a success record means the name is gone.
  audit.Success(Named(pool_name, volume_name));
  return {};
}

}  // namespace tormel::runtime
