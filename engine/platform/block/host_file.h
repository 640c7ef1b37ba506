#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>

#include "engine/platform/block/image.h"
#include "pkg/base/fd.h"

namespace tormel::engine::block {

// A host file under a cache mode. With the page cache bypassed, requests that are not aligned to
// `kDirectAlignment` in offset, length and memory go through an aligned bounce buffer, and a
// write near the end of the file never leaves the file longer than the write reaches.
class HostFile {
 public:
  static constexpr size_t kDirectAlignment = 4096;

  static std::unique_ptr<HostFile> open(const std::string& path, CacheMode cache, bool read_only,
                                        EngineError& error);

  // Takes an open file description lock that no other writer of the file can share. Fails, naming
  // the file, when another process (or another open of this one) holds it.
  bool lock_for_writing(EngineError& error);

  const std::string& path() const { return path_; }
  uint64_t size() const { return size_.load(); }

  // Bytes past the end of the file read as zeros.
  int read(uint64_t offset, std::span<uint8_t> buffer);
  int write(uint64_t offset, std::span<const uint8_t> bytes);
  // Deallocates the range; it reads as zeros afterwards. The file's size stays.
  int punch_hole(uint64_t offset, uint64_t length);
  int truncate(uint64_t length);
  int flush();

 private:
  HostFile(std::string path, UniqueFd fd, CacheMode cache, uint64_t size)
      : path_(std::move(path)), fd_(std::move(fd)), cache_(cache), size_(size) {}

  bool direct() const { return cache_ == CacheMode::kNone || cache_ == CacheMode::kDirectsync; }
  bool aligned(uint64_t offset, size_t length, const void* memory) const;
  int read_plain(uint64_t offset, std::span<uint8_t> buffer);
  int write_plain(uint64_t offset, std::span<const uint8_t> bytes);
  int write_bounced(uint64_t offset, std::span<const uint8_t> bytes);
  void grow_to(uint64_t end);

  const std::string path_;
  const UniqueFd fd_;
  const CacheMode cache_;
  std::atomic<uint64_t> size_;
  // Bounced writes read and rewrite whole aligned blocks, so they exclude every other write.
  std::shared_mutex writes_;
};

}  // namespace tormel::engine::block
