#include "pkg/ckd/track.h"

#include <algorithm>
#include <array>

#include "pkg/base/byte_order.h"

namespace tormel::ckd {
namespace {

constexpr size_t kCountSize = 8;
constexpr size_t kKeyLengthAt = 5;
constexpr size_t kDataLengthAt = 6;
constexpr std::array<uint8_t, kCountSize> kEndOfTrack = {0xff, 0xff, 0xff, 0xff,
                                                         0xff, 0xff, 0xff, 0xff};

constexpr uint16_t kRecordZeroLength = 8;
constexpr uint16_t kBlockLength = 4096;
constexpr uint8_t kBlocks = 12;
constexpr size_t kBareSize = kHomeAddressSize + kCountSize + kRecordZeroLength + kEndOfTrack.size();
constexpr size_t kNullTrackSizes[] = {kBareSize + kCountSize, kBareSize,
                                      kBareSize + kBlocks*(kCountSize + kBlockLength)};

void AppendHalfword(Bytes& track, uint16_t value) {
  track.push_back(value >> 8);
  track.push_back(value & 0xff);
}

}  // namespace

HomeAddress HomeAddress::Of(std::span<const uint8_t> track) {
  return {LoadNumber<uint16_t>(&track[1], std::endian::big),
          LoadNumber<uint16_t>(&track[3], std::endian::big)};
}

Bytes NullTrack(uint16_t cylinder, uint16_t head, int format) {
  Bytes track = {0};
  auto append_address = [&] {
    AppendHalfword(track, cylinder);
    AppendHalfword(track, head);
  };
  auto append_record = [&](uint8_t number, uint16_t length) {
    append_address();
    track.push_back(number);
    track.push_back(0);  // No key.
    AppendHalfword(track, length);
    track.resize(track.size() + length);
  };
  append_address();
  append_record(0, kRecordZeroLength);
  if (format == kNullWithEndOfFile) append_record(1, 0);
  if (format == kNullWithBlocks) {
    for (uint8_t number = 1; number <= kBlocks; ++number) append_record(number, kBlockLength);
  }
  track.insert(track.end(), kEndOfTrack.begin(), kEndOfTrack.end());
  return track;
}

int NullFormat(std::span<const uint8_t> used, uint16_t cylinder, uint16_t head) {
  for (int format : {kNullBare, kNullWithEndOfFile, kNullWithBlocks}) {
    if (used.size() == kNullTrackSizes[format] &&
        std::equal(used.begin(), used.end(), NullTrack(cylinder, head, format).begin())) {
      return format;
    }
  }
  return -1;
}

std::span<const uint8_t> UsedBytes(std::span<const uint8_t> track) {
  for (size_t at = kHomeAddressSize; at + kCountSize <= track.size();) {
    const uint8_t* count = &track[at];
    at += kCountSize;
    if (std::equal(kEndOfTrack.begin(), kEndOfTrack.end(), count)) return track.first(at);
    at += count[kKeyLengthAt] + LoadNumber<uint16_t>(&count[kDataLengthAt], std::endian::big);
  }
  return track;
}

void FillNullTrack(std::span<uint8_t> track, HomeAddress address, int format) {
  Bytes image = NullTrack(address.cylinder, address.head, format);
  image.resize(track.size());
  std::copy(image.begin(), image.end(), track.begin());
}

}  // namespace tormel::ckd
