/*
 * Recognizes a disk image by its first bytes and works out its geometry, from a path or from an
 * open image whose size the caller gives. The magic picks the form. Heads and track size come from
 * the device header in both forms, while the cylinder count follows from the file size in a plain
 * image and is read from the second header in a compressed one. All three are checked against the
 * bounds below before they enter a product.
 */
#include "pkg/ckd/info.h"

#include <fcntl.h>

#include <array>

#include "pkg/base/byte_order.h"
#include "pkg/base/text.h"
#include "pkg/ckd/layout.h"

namespace tormel::ckd {
namespace {

using namespace layout;

constexpr uint32_t kMaxHeads = 256;
constexpr uint32_t kMinTrackSize = 512;
constexpr uint32_t kMaxTrackSize = 65536;
constexpr uint64_t kMaxCylinders = 65535;
constexpr uint64_t kMaxTracks = 1 << 20;

}  // namespace

Result<Info> ReadInfo(const std::string& path) {
  File file = TRY(File::Open(path, O_RDONLY));
  return ReadInfo(file, TRY(file.Size()));
}

Result<Info> ReadInfo(const RandomAccess& image, uint64_t size) {
  if (size < kDeviceHeaderSize) return ErrNotCKDImage;
  // A file of 512 to 1023 bytes fills only part of this, so the read is cut to its size and the
  // rest stays zero.
  std::array<uint8_t, kLevel1TableAt> header{};
  TRY(image.ReadAt(0, std::span(header).first(std::min<uint64_t>(size, header.size()))));

  const std::string_view magic = AsText(header).substr(0, kMagicSize);
  if (magic == kShadowMagic || magic == kWideShadowMagic) {
    return Error("a CCKD shadow file is not a volume: merge it into its base first");
  }
  if (magic != kPlainMagic && magic != kNarrow.magic && magic != kWide.magic) return ErrNotCKDImage;

  Info info{
      .Format = magic == kPlainMagic ? kFormatPlain : kFormatCompressed,
      .Wide = magic == kWide.magic,
      .Heads = LoadNumber<uint32_t>(&header[kHeadsAt], std::endian::little),
      .TrackSize = LoadNumber<uint32_t>(&header[kTrackSizeAt], std::endian::little),
      .DeviceType = DeviceTypeName(header[kDeviceTypeAt]),
  };
  if (info.Heads == 0 || info.Heads > kMaxHeads || info.TrackSize < kMinTrackSize ||
      info.TrackSize > kMaxTrackSize) {
    return Errorf("CKD header: {} heads, {}-byte tracks", info.Heads, info.TrackSize);
  }

  const uint64_t cylinder_size = uint64_t{info.Heads} * info.TrackSize;
  // Rounds down: with 2 heads of 512-byte tracks, a 1535-byte file gives 1023 / 1024 = 0
  // cylinders.
  uint64_t cylinders = (size - kDeviceHeaderSize) / cylinder_size;
  if (info.Format == kFormatCompressed) {
    // The cylinder field lies past byte 512, so in a shorter file it would come from the zero
    // fill.
    if (size < header.size()) return ErrNotCKDImage;
    cylinders = LoadNumber<uint32_t>(&header[(info.Wide ? kWide : kNarrow).cylinders_at],
                                     TableOrder(header[kOptionsAt]));
  }
  if (cylinders == 0) return Error("the image holds no whole cylinder");
  // The first test also keeps the product from wrapping. 4097 cylinders of 256 heads pass it but
  // make 1048832 tracks, over the limit of 1048576.
  if (cylinders > kMaxCylinders || cylinders * info.Heads > kMaxTracks) {
    return Errorf("CKD header: {} cylinders of {} heads is more than any volume has", cylinders,
                  info.Heads);
  }
  info.Cylinders = cylinders;
  info.PlainBytes = kDeviceHeaderSize + cylinders * cylinder_size;
  return info;
}

std::string DeviceTypeName(uint8_t type) {
  static constexpr std::pair<uint8_t, const char*> kModels[] = {
      {0x30, "3330"}, {0x40, "3340"}, {0x45, "9345"}, {0x50, "3350"},
      {0x75, "3375"}, {0x80, "3380"}, {0x90, "3390"}};
  for (auto [code, model] : kModels) {
    if (code == type) return model;
  }
  return fmt::format("{:02x}", type);
}

}  // namespace tormel::ckd
