/*
 * Derives file paths by string work alone. Resolve joins a volume name to its pool's cleaned root
 * and accepts the result only below that root.
 */
#include "internal/launcher/launch_paths.h"

#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel::launcher {

std::string S370UnitRecordFile(std::string_view directory, std::string_view device_id) {
  return JoinPath(directory, fmt::format("unit-{}.txt", device_id));
}

Result<std::string> Resolve(const domain::Node& node, const std::string& pool_name,
                            const std::string& volume) {
  const domain::StoragePool* pool = node.DirPool(pool_name);
  if (!pool) return Errorf("no directory storage pool named {}", Quote(pool_name));
  const std::string root = CleanPath(pool->Path);
  std::string path = JoinPath(root, volume);
  // The slash matters: for root /srv/pool, a bare prefix test would let /srv/pool2/disk.img
  // through.
  if (!path.starts_with(root + "/")) {
    return Errorf("volume {} escapes storage pool {}", Quote(volume), Quote(pool_name));
  }
  return path;
}

}  // namespace tormel::launcher
