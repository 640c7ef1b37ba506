#pragma once

#include <array>

#include "engine/hw/virtio/virtio_device.h"
#include "engine/platform/backends.h"

namespace tormel::engine::virtio {

// A network adapter with one receive and one transmit queue on a network backend, with the MAC
// address the command line gives. Frames that find no receive buffer stay with the backend until
// the driver adds buffers.
class NetDevice : public VirtioDevice, public NetPeer {
 public:
  static constexpr uint16_t kQueueSize = 256;
  static constexpr size_t kHeaderSize = 12;

  NetDevice(std::array<uint8_t, 6> mac, NetBackend* backend);

  std::vector<uint8_t> config() const override;

  bool can_receive() const override;
  size_t receive(std::span<const uint8_t> frame) override;

  uint64_t dropped() const { return dropped_; }

 protected:
  uint64_t device_features() const override;
  void handle_queue(size_t queue) override;

 private:
  void transmit();

  const std::array<uint8_t, 6> mac_;
  NetBackend* const backend_;
  uint64_t dropped_ = 0;
};

}  // namespace tormel::engine::virtio
