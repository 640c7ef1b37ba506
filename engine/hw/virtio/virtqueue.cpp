/*
 * Takes requests from a split virtqueue in guest memory and hands them back when served. set
 * checks the three ring areas once; pop then follows a descriptor chain into an Element of checked
 * segments, the copy functions move data through those segments, and push publishes the result in
 * the used ring. The guest can write to this memory at any time, so indices and descriptors are
 * loaded into locals and checked there before use. A violation sets broken_, which lasts until set
 * or reset.
 */
#include "engine/hw/virtio/virtqueue.h"

#include <atomic>
#include <cstring>

#include "pkg/base/byte_order.h"

namespace tormel::engine::virtio {
namespace {

constexpr uint16_t kDescNext = 1;
constexpr uint16_t kDescWrite = 2;
constexpr uint16_t kDescIndirect = 4;
constexpr uint16_t kAvailNoInterrupt = 1;
constexpr uint64_t kDescSize = 16;
// Indirect tables are bounded like the ring: longer chains are no request a driver makes.
constexpr uint32_t kMostIndirect = 1024;

template <typename T>
T load_le(const uint8_t* at) {
  return LoadNumber<T>(at, std::endian::little);
}

// The driver's index fields: read once, ordered before what they publish.
uint16_t load_index(const uint8_t* at) {
  // The atomic access needs an aligned address; set ensures this by refusing odd avail and
  // misaligned used offsets.
  auto* word = reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(at));
  const uint16_t raw = std::atomic_ref<uint16_t>(*word).load(std::memory_order_acquire);
  return load_le<uint16_t>(reinterpret_cast<const uint8_t*>(&raw));
}

void store_index(uint8_t* at, uint16_t value) {
  uint16_t raw = 0;
  StoreNumber<uint16_t>(reinterpret_cast<uint8_t*>(&raw), value, std::endian::little);
  std::atomic_ref<uint16_t>(*reinterpret_cast<uint16_t*>(at)).store(raw, std::memory_order_release);
}

struct Descriptor {
  uint64_t address;
  uint32_t length;
  uint16_t flags;
  uint16_t next;
};

Descriptor load_descriptor(const uint8_t* at) {
  return {load_le<uint64_t>(at), load_le<uint32_t>(at + 8), load_le<uint16_t>(at + 12),
          load_le<uint16_t>(at + 14)};
}

// Walks the segments, first using up offset and then filling bytes. With segments of 8 and 100
// bytes and offset 12, the first is skipped, leaving 4, and the copy starts 4 bytes into the
// second. Zero-length segments are passed over.
template <typename Bytes, typename Move>
size_t copy(std::span<const Segment> segments, uint64_t offset, Bytes bytes, Move move) {
  size_t done = 0;
  for (const Segment& segment : segments) {
    if (done == bytes.size()) break;
    if (offset >= segment.length) {
      offset -= segment.length;
      continue;
    }
    const size_t run = std::min<uint64_t>(segment.length - offset, bytes.size() - done);
    move(segment.address + offset, done, run);
    done += run;
    offset = 0;
  }
  return done;
}

}  // namespace

uint64_t Element::out_bytes() const {
  // Summed in 64 bits, as a chain of 32-bit lengths can exceed 4 GiB.
  uint64_t total = 0;
  for (const Segment& segment : out) total += segment.length;
  return total;
}

uint64_t Element::in_bytes() const {
  uint64_t total = 0;
  for (const Segment& segment : in) total += segment.length;
  return total;
}

bool Queue::set(GuestMemory& memory, uint64_t desc, uint64_t avail, uint64_t used, uint16_t size) {
  if (desc == 0) {
    reset();
    return true;
  }
  // A power of two has no bit in common with its predecessor: 256 & 255 is 0, but 96 & 95 is 64.
  // It also keeps ring slots consecutive when the 16-bit indices wrap from 65535 to 0.
  if (size == 0 || size > max_size_ || (size & (size - 1)) != 0) return false;
  if (desc % 16 != 0 || avail % 2 != 0 || used % 4 != 0) return false;
  // For 256 entries these are 4096, 518 and 2054 bytes. pop and push rely on this check and do not
  // test ring offsets again.
  if (!memory.contains(desc, kDescSize * size) || !memory.contains(avail, 6 + 2 * uint64_t{size}) ||
      !memory.contains(used, 6 + 8 * uint64_t{size})) {
    return false;
  }
  memory_ = &memory;
  desc_ = desc;
  avail_ = avail;
  used_ = used;
  size_ = size;
  last_avail_ = 0;
  used_idx_ = 0;
  broken_ = false;
  return true;
}

void Queue::reset() {
  memory_ = nullptr;
  desc_ = avail_ = used_ = 0;
  size_ = 0;
  last_avail_ = used_idx_ = 0;
  broken_ = false;
}

Queue::Pop Queue::fail() {
  broken_ = true;
  return Pop::kBroken;
}

Queue::Pop Queue::pop(Element& element) {
  if (memory_ == nullptr || broken_) return broken_ ? Pop::kBroken : Pop::kEmpty;
  const uint8_t* base = memory_->data();
  const uint16_t avail_idx = load_index(base + avail_ + 2);
  // The cast keeps the distance right across the wrap: index 2 with last_avail_ 65534 means 4
  // waiting.
  const uint16_t waiting = static_cast<uint16_t>(avail_idx - last_avail_);
  if (waiting == 0) return Pop::kEmpty;
  if (waiting > size_) return fail();
  const uint16_t head = load_le<uint16_t>(base + avail_ + 4 + 2 * (last_avail_ % size_));
  if (head >= size_) return fail();

  element.head = head;
  element.out.clear();
  element.in.clear();
  uint64_t table = desc_;
  uint32_t limit = size_;
  uint32_t index = head;
  bool indirect = false;
  for (uint32_t seen = 0;; ++seen) {
    // A chain without a loop visits each descriptor of its table at most once, so reaching the
    // limit proves a loop.
    if (seen >= limit) return fail();
    Descriptor d = load_descriptor(base + table + kDescSize * index);
    if ((d.flags & kDescIndirect) != 0) {
      // Only one level, not chained on, and a table of whole descriptors in storage.
      if (indirect || (d.flags & kDescNext) != 0 || d.length == 0 || d.length % kDescSize != 0 ||
          d.length / kDescSize > kMostIndirect || d.address % 16 != 0 ||
          !memory_->contains(d.address, d.length)) {
        return fail();
      }
      // The walk moves to the indirect table, whose size is now the limit: 64 bytes hold 4
      // descriptors. Segments gathered before it are kept.
      indirect = true;
      table = d.address;
      limit = d.length / kDescSize;
      index = 0;
      // The loop's increment wraps this to 0, so the new table gets its full count.
      seen = static_cast<uint32_t>(-1);
      continue;
    }
    if (!memory_->contains(d.address, d.length)) return fail();
    if ((d.flags & kDescWrite) != 0) {
      element.in.push_back({d.address, d.length});
    } else {
      if (!element.in.empty()) return fail();
      element.out.push_back({d.address, d.length});
    }
    if ((d.flags & kDescNext) == 0) break;
    // Checked against the current table, so the next descriptor load stays inside the range
    // already verified.
    if (d.next >= limit) return fail();
    index = d.next;
  }
  // Advanced only for an accepted chain. After a failure, element may be partly filled and must
  // not be used.
  ++last_avail_;
  return Pop::kElement;
}

void Queue::push(const Element& element, uint32_t written) {
  if (memory_ == nullptr) return;
  // The slot wraps with the ring while used_idx_ runs on: index 257 in a ring of 256 is slot 1, at
  // offset 12.
  uint8_t* entry = memory_->data() + used_ + 4 + 8 * static_cast<uint64_t>(used_idx_ % size_);
  StoreNumber<uint32_t>(entry, element.head, std::endian::little);
  StoreNumber<uint32_t>(entry + 4, written, std::endian::little);
  ++used_idx_;
  // The entry (and the data before it) is visible before the index that publishes it.
  store_index(memory_->data() + used_ + 2, used_idx_);
}

bool Queue::wants_interrupt() const {
  if (memory_ == nullptr) return false;
  // The index store above must be ordered before the driver's flag is read.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return (load_index(memory_->data() + avail_) & kAvailNoInterrupt) == 0;
}

// Addresses are not checked again here or in copy_to_guest, so the segments must come from a
// successful pop.
size_t copy_from_guest(const GuestMemory& memory, std::span<const Segment> segments,
                       uint64_t offset, std::span<uint8_t> bytes) {
  return copy(segments, offset, bytes, [&](uint64_t address, size_t at, size_t run) {
    std::memcpy(bytes.data() + at, memory.data() + address, run);
  });
}

size_t copy_to_guest(GuestMemory& memory, std::span<const Segment> segments, uint64_t offset,
                     std::span<const uint8_t> bytes) {
  return copy(segments, offset, bytes, [&](uint64_t address, size_t at, size_t run) {
    std::memcpy(memory.data() + address, bytes.data() + at, run);
  });
}

}  // namespace tormel::engine::virtio
