#pragma once

#include "engine/hw/virtio/virtio_device.h"

namespace tormel::engine::virtio {

// The minimal memory balloon: the driver inflates and deflates it page by page and, with free
// page reporting, hands over ranges of free storage. The engine sets no target, so the guest keeps
// its storage; the device only takes the buffers back and counts the pages.
class BalloonDevice : public VirtioDevice {
 public:
  static constexpr uint16_t kQueueSize = 128;

  BalloonDevice(bool deflate_on_oom, bool free_page_reporting);

  std::vector<uint8_t> config() const override;
  void write_config(uint64_t offset, std::span<const uint8_t> bytes) override;

  uint64_t inflated_pages() const { return inflated_; }
  uint64_t reported_bytes() const { return reported_; }
  uint32_t actual() const { return actual_; }

 protected:
  uint64_t device_features() const override;
  void handle_queue(size_t queue) override;
  void device_reset() override;

 private:
  const bool deflate_on_oom_;
  const bool free_page_reporting_;
  uint32_t actual_ = 0;
  uint64_t inflated_ = 0;
  uint64_t reported_ = 0;
};

}  // namespace tormel::engine::virtio
