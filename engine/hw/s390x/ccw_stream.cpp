/*
 * Reads channel command words from guest storage and moves the data of one CCW between guest and
 * device. init sets the position, next_run finds the next contiguous piece, and transfer copies
 * piece by piece, so one CCW can be served by several calls.
 */
#include "engine/hw/s390x/ccw_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {

std::optional<Ccw1> fetch_ccw(const GuestMemory& memory, uint32_t address, bool format1) {
  const uint64_t reach = format1 ? 0x80000000ULL : 0x01000000ULL;
  if ((address & 7) != 0 || address >= reach || !memory.contains(address, 8)) return std::nullopt;
  return load_ccw(memory.data() + address, format1);
}

void CcwDataStream::init(GuestMemory& memory, const Ccw1& ccw, const Orb& orb, bool format1) {
  memory_ = &memory;
  flags_ = ccw.flags;
  count_ = ccw.count;
  done_ = 0;
  format1_ = format1;
  spent_ = false;
  data_ = ccw.cda;
  block_left_ = 0;
  next_idaw_ = ccw.cda;
  first_idaw_ = true;
  // Four-byte IDAWs imply 2K blocks; with eight-byte ones the ORB chooses between 2K and 4K.
  const bool wide = (orb.ctrl0 & kOrbIdaw64) != 0;
  idaw_width_ = wide ? 8 : 4;
  block_size_ = wide && (orb.ctrl0 & kOrbIdaw2k) == 0 ? 4096 : 2048;
}

bool CcwDataStream::next_run(uint64_t& address, uint64_t& run) {
  if ((flags_ & kIndirectData) == 0) {
    // A format-1 data address has 31 bits.
    if (format1_ && (data_ & 0x80000000ULL) != 0) return false;
    address = data_;
    run = residual();
    return true;
  }
  if (block_left_ == 0) {
    if (next_idaw_ % idaw_width_ != 0 || !memory_->contains(next_idaw_, idaw_width_)) return false;
    const uint8_t* at = memory_->data() + next_idaw_;
    uint64_t idaw = 0;
    if (idaw_width_ == 4) {
      idaw = load_be<uint32_t>(at);
      if ((idaw & 0x80000000ULL) != 0) return false;
    } else {
      idaw = load_be<uint64_t>(at);
    }
    // Only the first IDAW may begin inside a block.
    if (!first_idaw_ && idaw % block_size_ != 0) return false;
    next_idaw_ += idaw_width_;
    first_idaw_ = false;
    data_ = idaw;
    // With 2K blocks a first IDAW of 0x10700 lies 0x700 into its block, which leaves 2048 - 1792 =
    // 256 bytes before the next IDAW is read.
    block_left_ = block_size_ - idaw % block_size_;
  }
  address = data_;
  run = block_left_;
  return true;
}

int CcwDataStream::transfer(uint8_t* bytes, size_t length, bool to_guest) {
  // Asking for more than is left fails without spending the stream, so a smaller request may
  // follow.
  if (spent_ || memory_ == nullptr || length > residual()) return -EINVAL;
  // Skipped data still walks the addresses, so bad ones are refused and the residual count falls
  // as usual.
  const bool store = !(to_guest && (flags_ & kSkip) != 0);
  while (length > 0) {
    uint64_t address = 0;
    uint64_t run = 0;
    if (!next_run(address, run)) {
      spent_ = true;
      return -EINVAL;
    }
    const uint64_t step = std::min<uint64_t>(run, length);
    // Pieces copied before a bad address stay copied and counted.
    if (!memory_->contains(address, step)) {
      spent_ = true;
      return -EINVAL;
    }
    if (store) {
      uint8_t* guest = memory_->data() + address;
      to_guest ? std::memcpy(guest, bytes, step) : std::memcpy(bytes, guest, step);
    }
    data_ += step;
    if ((flags_ & kIndirectData) != 0) block_left_ -= step;
    done_ += step;
    bytes += step;
    length -= step;
  }
  return 0;
}

}  // namespace tormel::engine::s390x
