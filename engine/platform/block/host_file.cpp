/*
 * Gives the block layer positioned reads, writes, hole punching, truncation and flushing on one
 * host file, reporting failure as a negative errno. Each read or write first passes the alignment
 * test: what fits goes straight to the retrying pread and pwrite loops, the rest through a
 * temporary aligned buffer. Ordinary writes hold `writes_` shared, while bounced writes and
 * truncation hold it exclusively. `size_` mirrors the file's length in memory, so that growth,
 * hole clipping and the trimming after a bounced write need no fstat. The writer lock is a
 * separate step, which the caller takes after opening.
 */
#include "engine/platform/block/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace tormel::engine::block {
namespace {

// The byte that writers lock. Readers take no lock, so that many engines can share a volume
// that none of them writes.
constexpr off_t kWriterLockByte = 101;

// `length` must be a multiple of the alignment, so callers round it up first. When the allocation
// fails, `data` is null while `size` still holds the length: test `data` before using `span()`.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t length)
      : data(static_cast<uint8_t*>(std::aligned_alloc(HostFile::kDirectAlignment, length)),
             &std::free),
        size(length) {}
  std::span<uint8_t> span() const { return {data.get(), size}; }

  std::unique_ptr<uint8_t, void (*)(void*)> data;
  size_t size;
};

// The mask works because the alignment is a power of two: 5000 goes down to 4096 and up to 8192,
// and 4096 stays 4096 both ways.
uint64_t align_down(uint64_t value) { return value & ~(HostFile::kDirectAlignment - 1); }
uint64_t align_up(uint64_t value) { return align_down(value + HostFile::kDirectAlignment - 1); }

}  // namespace

std::unique_ptr<HostFile> HostFile::open(const std::string& path, CacheMode cache, bool read_only,
                                         EngineError& error) {
  int flags = (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (cache == CacheMode::kNone || cache == CacheMode::kDirectsync) flags |= O_DIRECT;
  if (cache == CacheMode::kWritethrough || cache == CacheMode::kDirectsync) flags |= O_DSYNC;
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) {
    if (errno == EINVAL && (flags & O_DIRECT)) {
      return error.set(
                 "could not open '{}': the file system cannot bypass the page cache "
                 "(cache=none)",
                 path),
             nullptr;
    }
    return error.set_errno(fmt::format("could not open '{}'", path)), nullptr;
  }
  struct stat status {};
  if (fstat(fd.get(), &status) != 0) {
    return error.set_errno(fmt::format("could not examine '{}'", path)), nullptr;
  }
  // A directory opens without error under O_RDONLY, so it has to be caught here.
  if (S_ISDIR(status.st_mode)) return error.set("'{}' is a directory", path), nullptr;
  return std::unique_ptr<HostFile>(
      new HostFile(path, std::move(fd), cache, static_cast<uint64_t>(status.st_size)));
}

bool HostFile::lock_for_writing(EngineError& error) {
  // The zeroed struct matters: open file description locks demand that `l_pid` be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kWriterLockByte;
  lock.l_len = 1;
  // F_OFD_SETLK does not wait. A conflicting lock shows at once as EAGAIN or EACCES, and other
  // errors are reported as they are.
  if (fcntl(fd_.get(), F_OFD_SETLK, &lock) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) {
    return error.set("'{}' is locked: another process has it open for writing", path_);
  }
  return error.set_errno(fmt::format("could not lock '{}'", path_));
}

bool HostFile::aligned(uint64_t offset, size_t length, const void* memory) const {
  // ORing the three values keeps a low bit set in any of them, so one mask tests all: offset 4096
  // with length 512 leaves bit 9 set and fails.
  return !direct() ||
         ((offset | length | reinterpret_cast<uintptr_t>(memory)) & (kDirectAlignment - 1)) == 0;
}

int HostFile::read_plain(uint64_t offset, std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(fd_.get(), buffer.data() + done, buffer.size() - done,
                                static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    // End of file. The rest of the buffer is zeroed below, so a short file is no error.
    if (got == 0) break;
    done += got;
  }
  std::fill(buffer.begin() + done, buffer.end(), 0);
  return 0;
}

int HostFile::read(uint64_t offset, std::span<uint8_t> buffer) {
  if (aligned(offset, buffer.size(), buffer.data())) return read_plain(offset, buffer);
  // For 100 bytes at offset 5000, the block from 4096 to 8192 is read and the copy starts 904
  // bytes into it.
  const uint64_t start = align_down(offset);
  AlignedBuffer bounce(align_up(offset + buffer.size()) - start);
  if (bounce.data == nullptr) return -ENOMEM;
  if (const int status = read_plain(start, bounce.span()); status < 0) return status;
  std::memcpy(buffer.data(), bounce.data.get() + (offset - start), buffer.size());
  return 0;
}

int HostFile::write_plain(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                                 static_cast<off_t>(offset + done));
    if (put < 0) {
      if (errno == EINTR) continue;
      return -errno;
    }
    done += put;
  }
  return 0;
}

// Raises `size_` but never lowers it. A failed exchange reloads `size`, so the loop ends as soon
// as another writer has recorded an equal or greater end.
void HostFile::grow_to(uint64_t end) {
  uint64_t size = size_.load();
  while (end > size && !size_.compare_exchange_weak(size, end)) {
  }
}

int HostFile::write(uint64_t offset, std::span<const uint8_t> bytes) {
  if (!aligned(offset, bytes.size(), bytes.data())) return write_bounced(offset, bytes);
  const std::shared_lock lock(writes_);
  const int status = write_plain(offset, bytes);
  if (status == 0) grow_to(offset + bytes.size());
  return status;
}

// Reads the covering blocks, patches them and writes them back. With a 5000-byte file, 10 bytes at
// 4995 rewrite 4096 to 8192, and the file is then cut to 5005. It uses the plain helpers because
// `write()` would lock `writes_` again.
int HostFile::write_bounced(uint64_t offset, std::span<const uint8_t> bytes) {
  const std::unique_lock lock(writes_);
  const uint64_t start = align_down(offset);
  AlignedBuffer bounce(align_up(offset + bytes.size()) - start);
  if (bounce.data == nullptr) return -ENOMEM;
  if (const int status = read_plain(start, bounce.span()); status < 0) return status;
  std::memcpy(bounce.data.get() + (offset - start), bytes.data(), bytes.size());
  if (const int status = write_plain(start, bounce.span()); status < 0) return status;
  // The whole block went out; the file keeps only what the request reached.
  const uint64_t end = std::max(size_.load(), offset + bytes.size());
  if (start + bounce.size > end && ::ftruncate(fd_.get(), static_cast<off_t>(end)) != 0) {
    return -errno;
  }
  size_.store(end);
  return 0;
}

// The range is clipped to the current size, so a range wholly past the end does nothing.
int HostFile::punch_hole(uint64_t offset, uint64_t length) {
  const uint64_t end = std::min(offset + length, size_.load());
  if (offset >= end) return 0;
  {
    // This lock must end with the block, because the fallback below calls `write()`, which takes
    // `writes_` itself.
    const std::shared_lock lock(writes_);
    if (::fallocate(fd_.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                    static_cast<off_t>(offset), static_cast<off_t>(end - offset)) == 0) {
      return 0;
    }
    if (errno != EOPNOTSUPP) return -errno;
  }
  // A file system without holes gets the zeros written.
  AlignedBuffer zeros(std::min<uint64_t>(align_up(end - offset), 1 << 20));
  if (zeros.data == nullptr) return -ENOMEM;
  std::memset(zeros.data.get(), 0, zeros.size);
  // With a full 1 MiB buffer, a range of 2.5 MiB takes three writes, the last of 512 KiB.
  for (uint64_t at = offset; at < end; at += zeros.size) {
    const size_t piece = std::min<uint64_t>(zeros.size, end - at);
    if (const int status = write(at, zeros.span().first(piece)); status < 0) return status;
  }
  return 0;
}

// Excludes writers, so that none can extend the file between the ftruncate and the store to
// `size_`.
int HostFile::truncate(uint64_t length) {
  const std::unique_lock lock(writes_);
  if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) return -errno;
  size_.store(length);
  return 0;
}

int HostFile::flush() {
  if (cache_ == CacheMode::kUnsafe) return 0;
  return ::fdatasync(fd_.get()) == 0 ? 0 : -errno;
}

}  // namespace tormel::engine::block
