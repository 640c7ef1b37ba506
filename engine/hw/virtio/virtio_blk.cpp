#include "engine/hw/virtio/virtio_blk.h"

#include <algorithm>

namespace tormel::engine::virtio {
namespace {

constexpr uint64_t kSizeMax = uint64_t{1} << 1;
constexpr uint64_t kSegMax = uint64_t{1} << 2;
constexpr uint64_t kReadOnly = uint64_t{1} << 5;
constexpr uint64_t kBlockSize = uint64_t{1} << 6;
constexpr uint64_t kFlush = uint64_t{1} << 9;
constexpr uint64_t kDiscard = uint64_t{1} << 13;
constexpr uint64_t kWriteZeroes = uint64_t{1} << 14;

constexpr uint32_t kTypeIn = 0;
constexpr uint32_t kTypeOut = 1;
constexpr uint32_t kTypeFlush = 4;
constexpr uint32_t kTypeGetId = 8;
constexpr uint32_t kTypeDiscard = 11;
constexpr uint32_t kTypeWriteZeroes = 13;

constexpr uint8_t kOk = 0;
constexpr uint8_t kIoError = 1;
constexpr uint8_t kUnsupported = 2;

constexpr size_t kHeaderSize = 16;
constexpr size_t kIdSize = 20;
constexpr size_t kRangeSize = 16;
constexpr uint32_t kMostSegments = 126;
// The longest transfer of one request; a driver that asks for more gets an I/O error.
constexpr uint64_t kLongestTransfer = 16 << 20;
// The longest segment: with the most segments, a request stays within the longest transfer,
// which a driver told of no segment size would overstep.
constexpr uint32_t kLongestSegment = 128 << 10;
static_assert(uint64_t{kMostSegments} * kLongestSegment <= kLongestTransfer);
constexpr uint32_t kMostRanges = 64;
constexpr uint32_t kZeroUnmap = 1;

}  // namespace

BlockDevice::BlockDevice(block::Drive& drive) : VirtioDevice(kDeviceIdBlock, {kQueueSize}), drive_(drive) {}

uint64_t BlockDevice::device_features() const {
  uint64_t features = kSizeMax | kSegMax | kBlockSize | kFlush;
  features |= drive_.read_only() ? kReadOnly : kDiscard | kWriteZeroes;
  return features;
}

std::vector<uint8_t> BlockDevice::config() const {
  std::vector<uint8_t> bytes(60, 0);
  put_le<uint64_t>(bytes, 0, drive_.length() / kSectorSize);
  put_le<uint32_t>(bytes, 8, kLongestSegment);
  put_le<uint32_t>(bytes, 12, kMostSegments);
  put_le<uint32_t>(bytes, 20, kSectorSize);
  put_le<uint16_t>(bytes, 34, 1);
  put_le<uint32_t>(bytes, 36, static_cast<uint32_t>(kLongestTransfer / kSectorSize));
  put_le<uint32_t>(bytes, 40, kMostRanges);
  put_le<uint32_t>(bytes, 44, 1);
  put_le<uint32_t>(bytes, 48, static_cast<uint32_t>(kLongestTransfer / kSectorSize));
  put_le<uint32_t>(bytes, 52, kMostRanges);
  bytes[56] = 1;
  return bytes;
}

void BlockDevice::handle_queue(size_t queue) {
  for (;;) {
    Element element;
    bool got = false;
    if (!pop(queue, element, got) || !got) return;
    // A request without a header and a status byte cannot be answered at all.
    if (element.out_bytes() < kHeaderSize || element.in_bytes() == 0) {
      mark_broken();
      return;
    }
    uint32_t written = 0;
    const uint8_t status = serve(element, written);
    const std::span<const Segment> in{element.in};
    copy_to_guest(memory(), in, element.in_bytes() - 1, {&status, 1});
    complete(queue, element, written + 1);
  }
}

uint8_t BlockDevice::serve(const Element& element, uint32_t& written) {
  uint8_t header[kHeaderSize];
  copy_from_guest(memory(), element.out, 0, header);
  const uint32_t type = get_le<uint32_t>(header);
  const uint64_t sector = get_le<uint64_t>(header + 8);
  const uint64_t capacity = drive_.length();
  auto in_range = [&](uint64_t length) {
    return length % kSectorSize == 0 && length <= kLongestTransfer && sector <= capacity / kSectorSize &&
           length <= capacity - sector * kSectorSize;
  };
  switch (type) {
    case kTypeIn: {
      const uint64_t length = element.in_bytes() - 1;
      if (!in_range(length)) return kIoError;
      bounce_.resize(length);
      if (drive_.read(sector * kSectorSize, bounce_) < 0) return kIoError;
      copy_to_guest(memory(), element.in, 0, bounce_);
      written = static_cast<uint32_t>(length);
      return kOk;
    }
    case kTypeOut: {
      const uint64_t length = element.out_bytes() - kHeaderSize;
      if (drive_.read_only() || !in_range(length)) return kIoError;
      bounce_.resize(length);
      copy_from_guest(memory(), element.out, kHeaderSize, bounce_);
      return drive_.write(sector * kSectorSize, bounce_) < 0 ? kIoError : kOk;
    }
    case kTypeFlush:
      return drive_.flush() < 0 ? kIoError : kOk;
    case kTypeGetId: {
      // No serial is configured: the id is all zeros, as many bytes as the driver has room for.
      const uint8_t id[kIdSize] = {};
      const size_t room = std::min<uint64_t>(element.in_bytes() - 1, kIdSize);
      written = static_cast<uint32_t>(copy_to_guest(memory(), element.in, 0, {id, room}));
      return kOk;
    }
    case kTypeDiscard:
      return discard_or_zero(element, true);
    case kTypeWriteZeroes:
      return discard_or_zero(element, false);
    default:
      return kUnsupported;
  }
}

uint8_t BlockDevice::discard_or_zero(const Element& element, bool discard) {
  if (drive_.read_only()) return kIoError;
  const uint64_t length = element.out_bytes() - kHeaderSize;
  if (length == 0 || length % kRangeSize != 0 || length / kRangeSize > kMostRanges) {
    return kUnsupported;
  }
  const uint64_t capacity = drive_.length() / kSectorSize;
  for (uint64_t at = 0; at < length; at += kRangeSize) {
    uint8_t range[kRangeSize];
    copy_from_guest(memory(), element.out, kHeaderSize + at, range);
    const uint64_t sector = get_le<uint64_t>(range);
    const uint32_t sectors = get_le<uint32_t>(range + 8);
    const uint32_t flags = get_le<uint32_t>(range + 12);
    // Discard knows no flags; write-zeroes knows only "unmap allowed", which zeroing satisfies.
    if ((discard && flags != 0) || (!discard && (flags & ~kZeroUnmap) != 0)) return kUnsupported;
    if (sector > capacity || sectors > capacity - sector) return kIoError;
    // Zeroing gives the host's storage back where the image format can; discarded sectors may
    // read as anything, so zeros are as good.
    if (drive_.zero(sector * kSectorSize, uint64_t{sectors} * kSectorSize) < 0) return kIoError;
  }
  return kOk;
}

}  // namespace tormel::engine::virtio
