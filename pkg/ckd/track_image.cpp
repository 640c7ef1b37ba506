#include "pkg/ckd/track_image.h"

#define ZLIB_CONST
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>

#include "pkg/base/defer.h"
#include "pkg/ckd/layout.h"

namespace tormel::ckd {
namespace {

using namespace layout;

Error DoesNotDecompress(uint32_t number, std::string_view reason) {
  return Errorf("track {} does not decompress: {}", number, reason);
}

// Both decompressors return how much of `out` they filled, and stop without complaint when it
// is full.

Result<size_t> Inflate(uint32_t number, std::span<const uint8_t> in, std::span<uint8_t> out) {
  z_stream stream{.next_in = in.data(),
                  .avail_in = static_cast<uInt>(in.size()),
                  .next_out = out.data(),
                  .avail_out = static_cast<uInt>(out.size())};
  Defer close([&] { inflateEnd(&stream); });
  auto reason = [&](int status) {
    return stream.msg              ? stream.msg
           : status == Z_BUF_ERROR ? "the stream is cut short"
                                   : zError(status);
  };

  // Z_BLOCK returns right after the stream's header.
  int status = inflateInit(&stream);
  if (status == Z_OK) status = inflate(&stream, Z_BLOCK);
  if (status != Z_OK) return Errorf("track {} does not inflate: {}", number, reason(status));
  status = inflate(&stream, Z_FINISH);
  if (status != Z_STREAM_END && stream.avail_out > 0)
    return DoesNotDecompress(number, reason(status));
  return out.size() - stream.avail_out;
}

Result<size_t> Bunzip(uint32_t number, std::span<const uint8_t> in, std::span<uint8_t> out) {
  unsigned length = out.size();
  int status = BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out.data()), &length,
                                          reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
                                          in.size(), 0, 0);
  if (status == BZ_OK || status == BZ_OUTBUFF_FULL) return length;
  if (status == BZ_MEM_ERROR) return DoesNotDecompress(number, "insufficient memory");
  return DoesNotDecompress(
      number, status == BZ_UNEXPECTED_EOF ? "the stream is cut short" : "invalid bzip2 data");
}

}  // namespace

Bytes PackTrack(std::span<const uint8_t> used) {
  Bytes image(used.begin(), used.end());
  const std::span<const uint8_t> body = used.subspan(kHomeAddressSize);
  uLongf length = body.size() - 1;
  if (compress(&image[kHomeAddressSize], &length, body.data(), body.size()) == Z_OK) {
    image.resize(kHomeAddressSize + length);
    image[0] = kZlib;
  } else {
    std::copy(used.begin(), used.end(), image.begin());
    image[0] = kStored;
  }
  return image;
}

Status ExpandTrack(uint32_t number, HomeAddress expected, std::span<const uint8_t> image,
                   std::span<uint8_t> track) {
  const HomeAddress found = HomeAddress::Of(image);
  if ((image[0] & ~kCompressionMask) || found != expected) {
    return Errorf("track {}: the image has home address {:02x} {:04x} {:04x}", number, image[0],
                  found.cylinder, found.head);
  }

  // The byte to spare shows a stream that holds more than a track.
  Bytes expanded(track.size() + 1);
  std::copy(&image[1], &image[kHomeAddressSize], &expanded[1]);
  const std::span<const uint8_t> body = image.subspan(kHomeAddressSize);
  const std::span<uint8_t> out = std::span(expanded).subspan(kHomeAddressSize);
  size_t length = body.size();
  switch (image[0]) {
    case kStored:
      std::copy(body.begin(), body.end(), out.begin());
      break;
    case kZlib:
      length = TRY(Inflate(number, body, out));
      break;
    case kBzip2:
      length = TRY(Bunzip(number, body, out));
      break;
    default:
      return Errorf("track {}: compression {}", number, image[0]);
  }
  if (length == out.size()) return Errorf("track {} is longer than the device's tracks", number);
  std::copy_n(expanded.begin(), track.size(), track.begin());
  return {};
}

}  // namespace tormel::ckd
