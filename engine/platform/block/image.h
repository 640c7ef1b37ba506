#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "engine/platform/error.h"

// Disk images as the devices see them: a run of bytes that a format driver maps onto a host file.
namespace tormel::engine::block {

// How the host's page cache is used, as the `cache` option of a drive names it.
enum class CacheMode { kWriteback, kNone, kWritethrough, kDirectsync, kUnsafe };

bool parse_cache_mode(std::string_view text, CacheMode& mode, EngineError& error);

struct OpenOptions {
  // "raw", "qcow2", "cckd", or empty to recognise the format by the file's first bytes.
  std::string format;
  CacheMode cache = CacheMode::kWriteback;
  bool read_only = false;
  // The drive's id, for messages.
  std::string name;
};

// One opened image. Its operations return 0 or a negative errno, may be called from any thread,
// and are safe to call from several at once: each driver serialises what must be serialised.
class Image {
 public:
  virtual ~Image() = default;

  virtual uint64_t length() const = 0;
  bool read_only() const { return read_only_; }
  const std::string& path() const { return path_; }

  virtual int read(uint64_t offset, std::span<uint8_t> buffer) = 0;
  virtual int write(uint64_t offset, std::span<const uint8_t> bytes);
  // Makes the range read as zeros, giving back the host's storage where the format can.
  virtual int zero(uint64_t offset, uint64_t length);
  virtual int truncate(uint64_t length);
  // Puts everything written so far on stable storage.
  virtual int flush() { return 0; }

 protected:
  Image(std::string path, bool read_only) : path_(std::move(path)), read_only_(read_only) {}

 private:
  const std::string path_;
  const bool read_only_;
};

// Opens the image at `path`. A writable image is locked against other writers until it is closed.
std::unique_ptr<Image> open_image(const std::string& path, const OpenOptions& options,
                                  EngineError& error);

// The format that the file's first bytes show: "qcow2", "cckd", or "raw" when nothing is known.
std::string probe_format(std::span<const uint8_t> head);

}  // namespace tormel::engine::block
