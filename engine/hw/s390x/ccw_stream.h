#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "engine/hw/s390x/css_types.h"
#include "engine/platform/guest_memory.h"

namespace tormel::engine::s390x {

// Fetches the CCW at a channel-program address: it must be doubleword aligned, within the
// format's reach (24 bits for format 0, 31 for format 1) and in storage.
std::optional<Ccw1> fetch_ccw(const GuestMemory& memory, uint32_t address, bool format1);

// The data area of one CCW, direct or through its list of IDAWs (format-1 IDAWs of 31 bits and 2K
// blocks, or format-2 IDAWs of 64 bits and 4K or 2K blocks, as the ORB says). Each transfer goes
// on where the previous one stopped. A transfer returns 0, or -EINVAL when it asks for more than
// is left or meets an address that the architecture refuses; after a failure the stream is spent.
class CcwDataStream {
 public:
  void init(GuestMemory& memory, const Ccw1& ccw, const Orb& orb, bool format1);

  // From guest storage into `bytes` (the guest writes to the device).
  int read(std::span<uint8_t> bytes) { return transfer(bytes.data(), bytes.size(), false); }
  // From `bytes` into guest storage; with the skip flag nothing is stored.
  int write(std::span<const uint8_t> bytes) {
    return transfer(const_cast<uint8_t*>(bytes.data()), bytes.size(), true);
  }

  uint16_t count() const { return count_; }
  uint16_t residual() const { return count_ - done_; }

 private:
  int transfer(uint8_t* bytes, size_t length, bool to_guest);
  // The guest address of the next byte and how many follow it contiguously.
  bool next_run(uint64_t& address, uint64_t& run);

  GuestMemory* memory_ = nullptr;
  uint8_t flags_ = 0;
  uint16_t count_ = 0;
  uint16_t done_ = 0;
  bool format1_ = true;
  bool spent_ = false;
  // Indirect data: where the next IDAW lies, its width and the block size.
  uint64_t data_ = 0;  // next data address (direct, or within the current IDAW's block)
  uint64_t block_left_ = 0;
  uint64_t next_idaw_ = 0;
  unsigned idaw_width_ = 4;
  uint64_t block_size_ = 2048;
  bool first_idaw_ = true;
};

}  // namespace tormel::engine::s390x
