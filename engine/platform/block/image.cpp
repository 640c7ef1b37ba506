/*
 * Picks the driver for an image file and holds the parts that need no format of their own.
 * `open_image` settles the format first, probing the file when none is given, because the format
 * decides whether the real open is writable. It then opens the file under the requested cache
 * mode, locks it if it will be written, and hands it to the driver. Raw images forward each
 * operation to the host file.
 */
#include "engine/platform/block/image.h"

#include <cerrno>
#include <cstring>

#include "engine/platform/block/cckd.h"
#include "engine/platform/block/host_file.h"
#include "engine/platform/block/qcow2.h"

namespace tormel::engine::block {
namespace {

// The file as it is.
class RawImage final : public Image {
 public:
  // The base class is initialised before `file_`, so the path is read while `file` still owns the
  // host file.
  explicit RawImage(std::unique_ptr<HostFile> file, bool read_only)
      : Image(file->path(), read_only), file_(std::move(file)) {}

  uint64_t length() const override { return file_->size(); }
  int read(uint64_t offset, std::span<uint8_t> buffer) override {
    return file_->read(offset, buffer);
  }
  int write(uint64_t offset, std::span<const uint8_t> bytes) override {
    return file_->write(offset, bytes);
  }
  int zero(uint64_t offset, uint64_t length) override { return file_->punch_hole(offset, length); }
  int truncate(uint64_t length) override { return file_->truncate(length); }
  int flush() override { return file_->flush(); }

 private:
  std::unique_ptr<HostFile> file_;
};

}  // namespace

bool parse_cache_mode(std::string_view text, CacheMode& mode, EngineError& error) {
  static constexpr std::pair<std::string_view, CacheMode> kModes[] = {
      {"writeback", CacheMode::kWriteback},
      {"none", CacheMode::kNone},
      {"writethrough", CacheMode::kWritethrough},
      {"directsync", CacheMode::kDirectsync},
      {"unsafe", CacheMode::kUnsafe}};
  // `mode` is assigned only on a match; unknown text leaves it as it was.
  for (const auto& [name, value] : kModes) {
    if (text == name) {
      mode = value;
      return true;
    }
  }
  return error.set("invalid cache option '{}'", text);
}

// The answer of a driver that does not override writing.
int Image::write(uint64_t, std::span<const uint8_t>) { return -EROFS; }

// Fallback that goes through the virtual `write`: 150000 bytes become pieces of 65536, 65536 and
// 18928. It stops at the first failure, with the earlier pieces already zeroed.
int Image::zero(uint64_t offset, uint64_t length) {
  static constexpr uint8_t kZeros[65536] = {};
  for (uint64_t at = offset; at < offset + length;) {
    const size_t piece = std::min<uint64_t>(sizeof kZeros, offset + length - at);
    if (const int status = write(at, std::span(kZeros, piece)); status < 0) return status;
    at += piece;
  }
  return 0;
}

int Image::truncate(uint64_t) { return -ENOTSUP; }

std::string probe_format(std::span<const uint8_t> head) {
  if (qcow2_probe(head)) return "qcow2";
  if (cckd_probe(head) > 0) return "cckd";
  return "raw";
}

std::unique_ptr<Image> open_image(const std::string& path, const OpenOptions& options,
                                  EngineError& error) {
  std::string format = options.format;
  if (format.empty()) {
    // Probing uses its own read-only handle and takes no lock.
    std::unique_ptr<HostFile> file = HostFile::open(path, CacheMode::kWriteback, true, error);
    if (file == nullptr) return nullptr;
    // A file shorter than 512 bytes is probed with zeros after its end.
    uint8_t head[512] = {};
    if (const int status = file->read(0, head); status < 0) {
      return error.set("could not read '{}': {}", path, std::strerror(-status)), nullptr;
    }
    format = probe_format(head);
  }
  if (format != "raw" && format != "qcow2" && format != "cckd") {
    return error.set("unknown driver '{}'", format), nullptr;
  }
  // A compressed volume is never written: a writable drive on one becomes read-only.
  const bool read_only = options.read_only || format == "cckd";
  std::unique_ptr<HostFile> file = HostFile::open(path, options.cache, read_only, error);
  if (file == nullptr) return nullptr;
  if (format == "cckd") return cckd_open(std::move(file), options.name, error);
  // The lock comes before the driver is given the file, so a second writer is turned away before
  // any qcow2 metadata is looked at.
  if (!read_only && !file->lock_for_writing(error)) return nullptr;
  if (format == "qcow2") return qcow2_open(std::move(file), options, error);
  return std::make_unique<RawImage>(std::move(file), read_only);
}

}  // namespace tormel::engine::block
