#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pkg/base/fd.h"
#include "pkg/base/result.h"

namespace tormel::ckd {

// Bytes that can be read at any offset, from several threads at once.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;

  // Fills the whole buffer or fails.
  virtual Status ReadAt(uint64_t offset, std::span<uint8_t> buffer) const = 0;
};

class File final : public RandomAccess {
 public:
  // `flags` and `mode` as for open(2).
  static Result<File> Open(const std::string& path, int flags, mode_t mode = 0600);

  Status ReadAt(uint64_t offset, std::span<uint8_t> buffer) const override;
  Status WriteAt(uint64_t offset, std::span<const uint8_t> bytes) const;
  Result<uint64_t> Size() const;
  Status Sync() const;

 private:
  File(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  UniqueFd fd_;
  std::string path_;
};

// True when `length` bytes at `offset` lie within `size` bytes; no values can make it overflow.
constexpr bool LiesWithin(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace tormel::ckd
