/*
 * Takes back each buffer the driver queues and only adds up its size, leaving the pages themselves
 * alone. The constructor's flags set both the feature bits and the queue list, so queue 2 exists
 * only when page reporting is offered. A device reset zeroes the counts but keeps the flags.
 */
#include "engine/hw/virtio/virtio_balloon.h"

#include <algorithm>

namespace tormel::engine::virtio {
namespace {

constexpr uint64_t kDeflateOnOom = uint64_t{1} << 2;
constexpr uint64_t kPageReporting = uint64_t{1} << 5;
constexpr size_t kInflate = 0;
constexpr size_t kDeflate = 1;
constexpr size_t kConfigSize = 16;

std::vector<uint16_t> queue_sizes(bool free_page_reporting) {
  std::vector<uint16_t> sizes = {BalloonDevice::kQueueSize, BalloonDevice::kQueueSize};
  // Without statistics or hinting, the reporting queue follows the deflate queue.
  if (free_page_reporting) sizes.push_back(BalloonDevice::kQueueSize);
  return sizes;
}

}  // namespace

BalloonDevice::BalloonDevice(bool deflate_on_oom, bool free_page_reporting)
    : VirtioDevice(kDeviceIdBalloon, queue_sizes(free_page_reporting)),
      deflate_on_oom_(deflate_on_oom),
      free_page_reporting_(free_page_reporting) {}

uint64_t BalloonDevice::device_features() const {
  return (deflate_on_oom_ ? kDeflateOnOom : 0) | (free_page_reporting_ ? kPageReporting : 0);
}

std::vector<uint8_t> BalloonDevice::config() const {
  std::vector<uint8_t> bytes(kConfigSize, 0);
  // Bytes 0 to 3, the page target, stay zero.
  put_le<uint32_t>(bytes, 4, actual_);
  return bytes;
}

void BalloonDevice::write_config(uint64_t offset, std::span<const uint8_t> bytes) {
  // Only "actual", the driver's count of pages in the balloon, is the driver's to write.
  std::vector<uint8_t> now = config();
  // Overlaying the current bytes lets a partial write work: one byte at offset 5 changes only bits
  // 8 to 15 of the count.
  for (size_t i = 0; i < bytes.size() && offset + i < now.size(); ++i) now[offset + i] = bytes[i];
  actual_ = get_le<uint32_t>(now.data() + 4);
}

void BalloonDevice::device_reset() {
  actual_ = 0;
  inflated_ = 0;
  reported_ = 0;
}

void BalloonDevice::handle_queue(size_t queue) {
  for (;;) {
    Element element;
    bool got = false;
    if (!pop(queue, element, got) || !got) return;
    if (queue == kInflate || queue == kDeflate) {
      // Each page is a 4-byte frame number, so 512 bytes count as 128 pages.
      const uint64_t pages = element.out_bytes() / 4;
      if (queue == kInflate) {
        inflated_ += pages;
      } else {
        // The clamp keeps the unsigned count from wrapping: deflating 12 pages with 10 counted
        // leaves 0.
        inflated_ -= std::min(inflated_, pages);
      }
    } else {
      reported_ += element.in_bytes();
    }
    complete(queue, element, 0);
  }
}

}  // namespace tormel::engine::virtio
