#include "engine/hw/virtio/virtio_net.h"

#include <algorithm>

namespace tormel::engine::virtio {
namespace {

constexpr uint64_t kMac = uint64_t{1} << 5;
constexpr uint64_t kStatus = uint64_t{1} << 16;
constexpr uint16_t kLinkUp = 1;
constexpr size_t kReceive = 0;
constexpr size_t kTransmit = 1;
// The longest frame the adapter moves, a VLAN-tagged Ethernet frame without its check sequence.
constexpr size_t kLongestFrame = 1518;

}  // namespace

NetDevice::NetDevice(std::array<uint8_t, 6> mac, NetBackend* backend)
    : VirtioDevice(kDeviceIdNet, {kQueueSize, kQueueSize}), mac_(mac), backend_(backend) {}

uint64_t NetDevice::device_features() const { return kMac | kStatus; }

std::vector<uint8_t> NetDevice::config() const {
  std::vector<uint8_t> bytes(8, 0);
  std::copy(mac_.begin(), mac_.end(), bytes.begin());
  put_le<uint16_t>(bytes, 6, kLinkUp);
  return bytes;
}

bool NetDevice::can_receive() const {
  return (status() & kStatusDriverOk) != 0 && !broken() &&
         const_cast<NetDevice*>(this)->queues()[kReceive].enabled();
}

size_t NetDevice::receive(std::span<const uint8_t> frame) {
  if (frame.empty() || frame.size() > kLongestFrame) {
    ++dropped_;
    return std::max<size_t>(frame.size(), 1);
  }
  if (!can_receive()) return 0;
  Element element;
  bool got = false;
  if (!pop(kReceive, element, got)) return frame.size();
  if (!got) return 0;
  if (element.in_bytes() < kHeaderSize + frame.size()) {
    // A buffer too small for the frame: the frame is lost, the buffer goes back empty.
    ++dropped_;
    complete(kReceive, element, 0);
    return frame.size();
  }
  std::vector<uint8_t> header(kHeaderSize, 0);
  put_le<uint16_t>(header, 10, 1);  // one buffer
  copy_to_guest(memory(), element.in, 0, header);
  copy_to_guest(memory(), element.in, kHeaderSize, frame);
  complete(kReceive, element, static_cast<uint32_t>(kHeaderSize + frame.size()));
  return frame.size();
}

void NetDevice::handle_queue(size_t queue) {
  if (queue == kTransmit) {
    transmit();
  } else if (backend_ != nullptr) {
    // New receive buffers: what the backend holds may go in now.
    backend_->flush();
  }
}

void NetDevice::transmit() {
  for (;;) {
    Element element;
    bool got = false;
    if (!pop(kTransmit, element, got) || !got) return;
    // The frame follows the header, in the guest's own buffers.
    std::vector<std::span<const uint8_t>> pieces;
    uint64_t skip = kHeaderSize;
    uint64_t length = 0;
    for (const Segment& segment : element.out) {
      if (skip >= segment.length) {
        skip -= segment.length;
        continue;
      }
      pieces.emplace_back(memory().data() + segment.address + skip, segment.length - skip);
      length += segment.length - skip;
      skip = 0;
    }
    if (skip > 0 || length == 0 || length > kLongestFrame) {
      ++dropped_;
    } else if (backend_ != nullptr) {
      backend_->send(pieces);
    }
    complete(kTransmit, element, 0);
  }
}

}  // namespace tormel::engine::virtio
