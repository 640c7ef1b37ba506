#include "internal/vnet/capture.h"

#include <unistd.h>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/base/time.h"

namespace tormel::vnet {
namespace {

// Both headers are in the host's byte order; readers tell it from the magic number.
struct FileHeader {
  uint32_t magic = 0xa1b2c3d4;
  uint16_t major_version = 2;
  uint16_t minor_version = 4;
  int32_t time_zone_offset = 0;
  uint32_t timestamp_accuracy = 0;
  uint32_t snapshot_length;
  uint32_t link_type = 1;  // Ethernet
};
static_assert(sizeof(FileHeader) == 24);

struct RecordHeader {
  uint32_t seconds;
  uint32_t microseconds;
  uint32_t captured_length;
  uint32_t full_length;
};

template <class Header>
std::string BytesOf(const Header& header) {
  return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

}  // namespace

Result<std::unique_ptr<Capture>> NewCapture(const std::string& path, uint32_t snap) {
  if (snap == 0) snap = kMaxMTU + kEthernetHeaderSize;
  UniqueFd file = TRY(OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC));
  std::unique_ptr<Capture> capture(new Capture(std::move(file), snap));
  TRY(capture->Append(BytesOf(FileHeader{.snapshot_length = snap})).Wrap("write {}", path));
  return capture;
}

Status Capture::Write(Frame frame) {
  std::lock_guard lock(mu_);
  if (!f_.valid()) return {};
  const Time now = Time::Now();
  const Frame captured = frame.first(std::min<size_t>(frame.size(), snap_));
  const RecordHeader header{
      .seconds = static_cast<uint32_t>(now.unix_seconds()),
      .microseconds = static_cast<uint32_t>(now.nanoseconds() / 1000),
      .captured_length = static_cast<uint32_t>(captured.size()),
      .full_length = static_cast<uint32_t>(frame.size()),
  };
  return Append(BytesOf(header).append(AsText(captured)));
}

Status Capture::Append(std::string_view bytes) {
  Status written = WriteAll({}, f_.get(), bytes);
  if (written.ok()) {
    whole_size_ += bytes.size();
    return {};
  }
  // Take back what got through, so that the file still ends with a whole record.
  [[maybe_unused]] int best_effort = ftruncate(f_.get(), whole_size_);
  f_.Reset();
  return written;
}

Status Capture::Close() {
  std::lock_guard lock(mu_);
  if (f_.valid() && close(f_.Release()) != 0) return SystemError("close");
  return {};
}

}  // namespace tormel::vnet
