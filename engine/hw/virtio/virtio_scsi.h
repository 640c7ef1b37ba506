#pragma once

#include <map>

#include "engine/hw/virtio/scsi_disk.h"
#include "engine/hw/virtio/virtio_device.h"

namespace tormel::engine::virtio {

// A SCSI controller with one request queue: commands go to the disk of the addressed target
// (logical unit 0), task management is acknowledged, and the event queue's buffers are held, as
// no event is raised.
class ScsiController : public VirtioDevice, public ScsiBus {
 public:
  static constexpr uint16_t kQueueSize = 128;
  static constexpr uint16_t kMostTargets = 255;

  ScsiController();
  ~ScsiController() override;

  std::vector<uint8_t> config() const override;

  std::optional<uint16_t> attach(ScsiDisk& disk) override;
  void detach(ScsiDisk& disk) override;
  ScsiDisk* disk(uint16_t target) const;

 protected:
  uint64_t device_features() const override { return 0; }
  void handle_queue(size_t queue) override;
  void device_reset() override;

 private:
  // The response of one command request, header and data; false when the request is malformed.
  bool serve_command(const Element& element, uint32_t& written);
  bool serve_control(const Element& element, uint32_t& written);

  std::map<uint16_t, ScsiDisk*> disks_;
  size_t held_events_ = 0;
};

}  // namespace tormel::engine::virtio
