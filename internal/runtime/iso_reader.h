#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/fd.h"
#include "pkg/base/result.h"

// A small read-only reader of ISO 9660 images with Rock Ridge names, for what an installation
// medium needs: finding a few files by path and taking them out. The image may be hostile: every
// extent is checked against the image's size before it is read, and nothing is held in memory but a
// directory of at most 16 MiB or a file whose caller bounds it.
namespace tormel::runtime {

inline constexpr uint32_t kISOSectorBytes = 2048;
inline constexpr uint32_t kMaxISODirectoryBytes = 16 << 20;

struct ISOEntry {
  std::string Name;  // In upper case.
  uint32_t Block = 0;
  uint32_t Length = 0;
  bool Directory = false;

  bool operator==(const ISOEntry&) const = default;
};

// The IPL description of a medium and the directory it was found in ("/boot/" or "/").
struct ISODescription {
  std::string Contents;
  std::string Directory;
};

class ISOReader {
 public:
  static Result<ISOReader> Open(const std::string& path);

  // Bytes to pass over at the start of each record's system use area.
  uint8_t RockRidgeSkip() const { return skip_; }
  Result<std::vector<ISOEntry>> List(uint32_t block, uint32_t length) const;
  // Names are compared without regard to case; "." and ".." mean nothing.
  std::optional<ISOEntry> Find(std::string_view path) const;
  // The first ".ins" file by name in "/boot/", else in "/"; empty when neither has one.
  Result<std::optional<ISODescription>> FindINS() const;
  // Read whole into memory, so `limit` bounds it.
  Result<std::string> File(std::string_view path, uint64_t limit) const;
  // Copied in pieces into a new or truncated file (0600), synced; answers the destination.
  Result<std::string> Extract(std::string_view path, const std::string& destination) const;

 private:
  ISOReader(UniqueFd fd, std::string name, uint64_t size)
      : fd_(std::move(fd)), name_(std::move(name)), size_(size) {}

  Status ReadExtent(uint64_t offset, std::span<char> bytes) const;
  Result<ISOEntry> Boot(std::string_view path, uint64_t limit) const;

  UniqueFd fd_;
  std::string name_;
  uint64_t size_ = 0;
  uint32_t root_block_ = 0;
  uint32_t root_length_ = 0;
  uint8_t skip_ = 0;
};

// The Rock Ridge name of a directory record; empty when it has none.
std::string RockRidgeName(std::span<const uint8_t> record, size_t identifier_length, uint8_t skip);

// A boot component above this is refused before anything is read.
inline constexpr uint64_t kMaxBootComponentBytes = 512ull << 20;
// The IPL description and the parameter file are texts, read whole.
inline constexpr uint64_t kMaxBootTextBytes = 64 << 10;

}  // namespace tormel::runtime
