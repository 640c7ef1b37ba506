/*
 * Reads, writes, measures and syncs a file through one descriptor. Each transfer carries its own
 * offset, so concurrent reads do not disturb each other, and failures name the path kept from
 * opening.
 */
#include "pkg/ckd/random_access.h"

#include <unistd.h>

#include "pkg/base/file.h"

namespace tormel::ckd {

Result<File> File::Open(const std::string& path, int flags, mode_t mode) {
  UniqueFd fd = TRY(OpenFile(path, flags, mode));
  return File(std::move(fd), path);
}

Status File::ReadAt(uint64_t offset, std::span<uint8_t> buffer) const {
  // One call may transfer less than asked, so this goes on from where it stopped.
  while (!buffer.empty()) {
    ssize_t count = TEMP_FAILURE_RETRY(pread(fd_.get(), buffer.data(), buffer.size(), offset));
    if (count < 0) return SystemError("read", path_);
    // Without this, a buffer reaching past the end would loop forever.
    if (count == 0) return Errorf("read {}: unexpected end of file", path_);
    buffer = buffer.subspan(count);
    offset += count;
  }
  return {};
}

Status File::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) const {
  while (!bytes.empty()) {
    ssize_t count = TEMP_FAILURE_RETRY(pwrite(fd_.get(), bytes.data(), bytes.size(), offset));
    if (count < 0) return SystemError("write", path_);
    bytes = bytes.subspan(count);
    offset += count;
  }
  return {};
}

Result<uint64_t> File::Size() const {
  // Unlike stat, this also measures a volume that is a block device.
  const off_t end = lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) return SystemError("seek", path_);
  return end;
}

Status File::Sync() const {
  if (fsync(fd_.get()) != 0) return SystemError("sync", path_);
  return {};
}

}  // namespace tormel::ckd
