/*
 * Converts a CKD volume to its other form, plain to compressed or compressed to plain, under a new
 * name in the same pool. The source's own format decides the direction, and the direction decides
 * the guard: a plain source must have no active writer, while a compressed one needs room for its
 * full size. Only then does ckd::Convert run, with its outcome audited and the new file described
 * as the answer.
 */
#include <sys/stat.h>

#include "internal/runtime/audit.h"
#include "internal/runtime/manager.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/ckd/convert.h"
#include "pkg/domain/problems.h"

namespace tormel::runtime {

Result<domain::Volume> Manager::ConvertVolume(const Context& ctx, const std::string& actor,
                                              const std::string& node_id,
                                              const std::string& pool_name,
                                              const std::string& volume_name,
                                              const std::string& new_name) {
  // Only the new name has to meet the naming rules; the source is held to its pool by the
  // directory comparison below.
  TRY(domain::ValidateVolumeName(new_name));
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("{}: no storage pool named {}", store::ErrNotFound, Quote(pool_name));
  const std::string source = JoinPath(pool->Path, volume_name);
  const std::string target = JoinPath(pool->Path, new_name);
  const std::string directory = CleanPath(pool->Path);
  // A name such as "sub/a" puts the file in another directory than the pool's and is refused.
  if (volume_name.empty() || DirName(source) != directory || DirName(target) != directory) {
    return Errorf("{}: a volume is named within its pool", store::ErrConflict);
  }
  struct stat existing {};
  // With lstat, a symlink under the new name counts as taken, even one that points nowhere.
  if (lstat(target.c_str(), &existing) == 0) {
    return Errorf("{}: {}/{}", ErrVolumeExists, pool_name, new_name);
  }
  const Result<ckd::Info> info = ckd::ReadInfo(source);
  if (!info.ok()) {
    // Only a missing file is "not found"; another failure to read it is reported as a problem with
    // the "volume" field.
    if (info.error().IsErrno(ENOENT)) {
      return Errorf("{}: {}/{}", store::ErrNotFound, pool_name, volume_name);
    }
    domain::ValidationError problems;
    problems.Add("volume", "{} is not a CKD volume, compressed or not: {}", volume_name,
                 info.error().message());
    return problems.OrNil().error();
  }

  const bool compressed = info->Format == ckd::kFormatCompressed;
  if (!compressed) {
    // A guest that writes the volume while it is copied would leave a torn copy; compressed
    // volumes are only read by engines.
    std::vector<std::string> writers;
    for (const domain::ExecutionSpace& space :
         TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id))) {
      const bool writes = std::any_of(space.Devices.begin(), space.Devices.end(), [&](auto& d) {
        return d.Pool == pool_name && d.Volume == volume_name && !d.ReadOnly;
      });
      // All active writers are collected, so that the message names every one to stop.
      if (writes && IsActive(ctx, space.ID)) writers.push_back(space.Name);
    }
    if (!writers.empty()) {
      return Errorf("{}: {} writes it; stop it before converting the volume",
                    ErrVolumeAttachedActive, Join(writers, ", "));
    }
  }
  const ckd::Format form = compressed ? ckd::kFormatPlain : ckd::kFormatCompressed;
  if (compressed) {
    // The plain size is known beforehand from the source. If the free space cannot be read, the
    // conversion goes ahead.
    if (const std::optional<uint64_t> free = FreeBytes(pool->Path);
        free && *free < info->PlainBytes) {
      return Errorf("{}: the uncompressed volume needs {} MiB and pool {} has {} MiB free",
                    store::ErrConflict, info->PlainBytes / domain::kMiB, pool_name,
                    *free / domain::kMiB);
    }
  }

  // Created after the checks, so refusals above leave no audit record.
  const Audit audit(stores_.audit, actor, "volume-convert", node_id);
  if (Result<ckd::Info> converted = ckd::Convert(source, target, form); !converted.ok()) {
    audit.Failure(fmt::format("{}/{}: {}", pool_name, volume_name, converted.error().message()));
    return converted.error().Wrap(fmt::format("converting {}/{}", pool_name, volume_name));
  }
  audit.Success(fmt::format("{}/{} to {} as {}", pool_name, volume_name, form, new_name));
  return DescribeVolumeFile(*pool, new_name);
}

}  // namespace tormel::runtime
