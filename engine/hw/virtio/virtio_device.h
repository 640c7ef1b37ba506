#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/hw/virtio/virtqueue.h"
#include "engine/platform/guest_memory.h"

// The transport-independent half of a virtio device: feature bits, the device status, the
// configuration space and the queues. A transport (the channel-attached one) moves the driver's
// commands here and delivers the interruptions that the device asks for.
namespace tormel::engine::virtio {

inline constexpr uint8_t kStatusAcknowledge = 0x01;
inline constexpr uint8_t kStatusDriver = 0x02;
inline constexpr uint8_t kStatusDriverOk = 0x04;
inline constexpr uint8_t kStatusFeaturesOk = 0x08;
inline constexpr uint8_t kStatusNeedsReset = 0x40;
inline constexpr uint8_t kStatusFailed = 0x80;

inline constexpr uint64_t kFeatureVersion1 = uint64_t{1} << 32;

inline constexpr uint16_t kDeviceIdNet = 1;
inline constexpr uint16_t kDeviceIdBlock = 2;
inline constexpr uint16_t kDeviceIdBalloon = 5;
inline constexpr uint16_t kDeviceIdScsi = 8;

class Transport {
 public:
  virtual ~Transport() = default;
  virtual void queue_interrupt(size_t queue) = 0;
  virtual void config_interrupt() = 0;
};

class VirtioDevice {
 public:
  VirtioDevice(uint16_t device_id, std::vector<uint16_t> queue_sizes);
  virtual ~VirtioDevice() = default;
  VirtioDevice(const VirtioDevice&) = delete;
  VirtioDevice& operator=(const VirtioDevice&) = delete;

  uint16_t device_id() const { return device_id_; }
  void attach(GuestMemory& memory, Transport& transport);
  GuestMemory& memory() const { return *memory_; }

  // What the device offers, transport bits included.
  uint64_t host_features() const { return device_features() | kFeatureVersion1; }
  uint64_t guest_features() const { return guest_features_; }
  bool negotiated(uint64_t feature) const { return (guest_features_ & feature) != 0; }
  // One 32-bit word of the driver's choice; bits the device does not offer are dropped.
  void set_guest_features(unsigned word, uint32_t bits);

  uint8_t status() const { return status_; }
  // False when the driver may not set this status (FEATURES_OK without VERSION_1).
  bool set_status(uint8_t status);
  bool broken() const { return (status_ & kStatusNeedsReset) != 0; }
  // The device stops using its queues until the driver resets it, and tells the driver so.
  void mark_broken();

  std::vector<Queue>& queues() { return queues_; }
  // The driver's notification: the device serves the queue unless it is not running.
  void notify(size_t queue);

  virtual std::vector<uint8_t> config() const = 0;
  // Bytes the driver writes at `offset` into the configuration; most fields are read-only.
  virtual void write_config(uint64_t, std::span<const uint8_t>) {}

  // Back to the state after realize: status, features and queues.
  void reset();

 protected:
  virtual uint64_t device_features() const = 0;
  virtual void handle_queue(size_t queue) = 0;
  virtual void device_reset() {}

  // Takes requests until the queue is empty: false when it broke (the device is then broken).
  bool pop(size_t queue, Element& element, bool& got);
  // Returns a request and interrupts the driver when it wants that.
  void complete(size_t queue, const Element& element, uint32_t written);

 private:
  const uint16_t device_id_;
  GuestMemory* memory_ = nullptr;
  Transport* transport_ = nullptr;
  std::vector<Queue> queues_;
  uint64_t guest_features_ = 0;
  uint8_t status_ = 0;
};

// Little-endian fields of the configuration spaces and requests.
template <typename T>
void put_le(std::vector<uint8_t>& bytes, size_t at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
T get_le(const uint8_t* at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{at[i]} << (8 * i));
  return value;
}

}  // namespace tormel::engine::virtio
