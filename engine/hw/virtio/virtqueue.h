#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/platform/guest_memory.h"

// A split virtqueue in guest storage, as a modern (little-endian) driver lays it out. Every guest
// address is checked against storage before it is touched; a ring that breaks the rules makes the
// queue report itself broken and it is not looked at again until it is set up anew.
namespace tormel::engine::virtio {

// A range of guest storage that the device reads (out) or writes (in).
struct Segment {
  uint64_t address = 0;
  uint32_t length = 0;
};

// One request: the head of its descriptor chain and its buffers, in chain order.
struct Element {
  uint16_t head = 0;
  std::vector<Segment> out;
  std::vector<Segment> in;

  uint64_t out_bytes() const;
  uint64_t in_bytes() const;
};

class Queue {
 public:
  enum class Pop { kEmpty, kElement, kBroken };

  explicit Queue(uint16_t max_size) : max_size_(max_size) {}

  uint16_t max_size() const { return max_size_; }
  uint16_t size() const { return size_; }
  bool enabled() const { return memory_ != nullptr; }
  bool broken() const { return broken_; }

  // A zero descriptor address disables the queue. False (and nothing set) when the size is not a
  // power of two up to the maximum, an area is misaligned or lies outside storage.
  bool set(GuestMemory& memory, uint64_t desc, uint64_t avail, uint64_t used, uint16_t size);
  void reset();

  // The next available request. kBroken for a chain that loops, has an index out of range, an
  // indirect table that breaks the rules, a buffer outside storage or a readable buffer after a
  // writable one, and for an available index that runs ahead by more than the queue's size.
  Pop pop(Element& element);
  // Returns a request with the number of bytes written to its in-buffers.
  void push(const Element& element, uint32_t written);
  // Whether the driver wants an interruption for what was pushed.
  bool wants_interrupt() const;

 private:
  Pop fail();

  const uint16_t max_size_;
  GuestMemory* memory_ = nullptr;
  uint64_t desc_ = 0;
  uint64_t avail_ = 0;
  uint64_t used_ = 0;
  uint16_t size_ = 0;
  uint16_t last_avail_ = 0;
  uint16_t used_idx_ = 0;
  bool broken_ = false;
};

// Copies between a request's buffers and host bytes, starting `offset` bytes into the chain.
// Return the number of bytes moved (short at the end of the buffers).
size_t copy_from_guest(const GuestMemory& memory, std::span<const Segment> segments,
                       uint64_t offset, std::span<uint8_t> bytes);
size_t copy_to_guest(GuestMemory& memory, std::span<const Segment> segments, uint64_t offset,
                     std::span<const uint8_t> bytes);

}  // namespace tormel::engine::virtio
