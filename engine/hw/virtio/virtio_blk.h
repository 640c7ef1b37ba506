#pragma once

#include "engine/hw/virtio/virtio_device.h"
#include "engine/platform/block/drive.h"

namespace tormel::engine::virtio {

// A disk of 512-byte sectors on a drive: read, write, flush, the disk's id, and discard and
// write-zeroes on a writable drive. A read-only drive is offered as such and refuses writes with
// the I/O-error status.
class BlockDevice : public VirtioDevice {
 public:
  static constexpr uint32_t kSectorSize = 512;
  static constexpr uint16_t kQueueSize = 256;

  explicit BlockDevice(block::Drive& drive);

  std::vector<uint8_t> config() const override;

 protected:
  uint64_t device_features() const override;
  void handle_queue(size_t queue) override;

 private:
  // The status byte of one request and what it wrote before it.
  uint8_t serve(const Element& element, uint32_t& written);
  uint8_t discard_or_zero(const Element& element, bool unmap_allowed);

  block::Drive& drive_;
  std::vector<uint8_t> bounce_;
};

}  // namespace tormel::engine::virtio
