/*
 * Carries a virtio device through start-up, service, failure and reset, around the handle_queue
 * that a subclass supplies. set_status and notify lead into handle_queue, which takes requests
 * with pop and returns them with complete. Once a ring breaks, the needs-reset bit stops further
 * service until a zero status clears it.
 */
#include "engine/hw/virtio/virtio_device.h"

namespace tormel::engine::virtio {

VirtioDevice::VirtioDevice(uint16_t device_id, std::vector<uint16_t> queue_sizes)
    : device_id_(device_id) {
  queues_.reserve(queue_sizes.size());
  for (const uint16_t size : queue_sizes) queues_.emplace_back(size);
}

void VirtioDevice::attach(GuestMemory& memory, Transport& transport) {
  memory_ = &memory;
  transport_ = &transport;
}

// Replaces one half of the 64-bit set and leaves the other alone: word 1 with bits 0x1 shifts by
// 32 and sets kFeatureVersion1.
void VirtioDevice::set_guest_features(unsigned word, uint32_t bits) {
  if (word > 1) return;
  const unsigned shift = 32 * word;
  const uint64_t offered = (host_features() >> shift) & 0xFFFFFFFF;
  guest_features_ &= ~(uint64_t{0xFFFFFFFF} << shift);
  guest_features_ |= uint64_t{bits & offered} << shift;
}

bool VirtioDevice::set_status(uint8_t status) {
  if (status == 0) {
    reset();
    return true;
  }
  // Tested before status_ changes, so a refusal leaves the old status in place.
  if ((status & kStatusFeaturesOk) != 0 && (status_ & kStatusFeaturesOk) == 0 &&
      !negotiated(kFeatureVersion1)) {
    return false;
  }
  const bool starting = (status & kStatusDriverOk) != 0 && (status_ & kStatusDriverOk) == 0;
  // The device's own bit survives what the driver writes.
  status_ = status | (status_ & kStatusNeedsReset);
  // notify ignores a queue until DRIVER_OK is in status_, so buffers queued earlier are served
  // here, after the store.
  if (starting) {
    for (size_t i = 0; i < queues_.size(); ++i) notify(i);
  }
  return true;
}

void VirtioDevice::mark_broken() {
  if (broken()) return;
  status_ |= kStatusNeedsReset;
  if (transport_ != nullptr) transport_->config_interrupt();
}

void VirtioDevice::notify(size_t queue) {
  if (queue >= queues_.size() || broken() || (status_ & kStatusDriverOk) == 0) return;
  if (!queues_[queue].enabled()) return;
  handle_queue(queue);
}

void VirtioDevice::reset() {
  device_reset();
  for (Queue& queue : queues_) queue.reset();
  guest_features_ = 0;
  status_ = 0;
}

bool VirtioDevice::pop(size_t queue, Element& element, bool& got) {
  got = false;
  switch (queues_[queue].pop(element)) {
    case Queue::Pop::kEmpty:
      return true;
    case Queue::Pop::kElement:
      got = true;
      return true;
    case Queue::Pop::kBroken:
      break;
  }
  mark_broken();
  return false;
}

void VirtioDevice::complete(size_t queue, const Element& element, uint32_t written) {
  Queue& q = queues_[queue];
  // The used index must be published before wants_interrupt reads the driver's flag.
  q.push(element, written);
  if (transport_ != nullptr && q.wants_interrupt()) transport_->queue_interrupt(queue);
}

}  // namespace tormel::engine::virtio
