/*
 * Builds a new qcow2 overlay in memory and writes it out in one go, and, separately, reads an
 * existing image's header to learn which other files it depends on. The overlay has a fixed layout
 * of four 64 KiB clusters. Its level 1 table is left all zero, so nothing is allocated and reads
 * go to the backing file. Writer and reader share the field offsets below, and all numbers are
 * big-endian.
 */
#include "pkg/ckd/qcow2.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "pkg/base/byte_order.h"
#include "pkg/base/defer.h"
#include "pkg/base/text.h"
#include "pkg/ckd/random_access.h"

namespace tormel::ckd {
namespace {

constexpr std::string_view kMagic = "QFI\xfb";
constexpr uint32_t kVersion = 3;

// Header fields.
constexpr size_t kVersionAt = 4;
constexpr size_t kBackingOffsetAt = 8;
constexpr size_t kBackingLengthAt = 16;
constexpr size_t kClusterBitsAt = 20;
constexpr size_t kSizeAt = 24;
constexpr size_t kLevel1EntriesAt = 36;
constexpr size_t kLevel1OffsetAt = 40;
constexpr size_t kRefcountTableOffsetAt = 48;
constexpr size_t kRefcountTableClustersAt = 56;
constexpr size_t kIncompatibleFeaturesAt = 72;
constexpr size_t kRefcountOrderAt = 96;
constexpr size_t kHeaderLengthAt = 100;
constexpr size_t kHeaderLength = 104;

constexpr uint64_t kExternalDataFeature = 1 << 2;
constexpr uint32_t kBackingFormatExtension = 0xe2792aca;
constexpr size_t kExtensionHeaderSize = 8;
constexpr size_t kMaxBackingNameLength = 1023;

// An overlay starts as four clusters: the header and these three.
constexpr uint32_t kClusterBits = 16;
constexpr size_t kClusterSize = 1 << kClusterBits;
constexpr size_t kRefcountTableAt = 1 * kClusterSize;
constexpr size_t kRefcountBlockAt = 2 * kClusterSize;
constexpr size_t kLevel1TableAt = 3 * kClusterSize;
constexpr size_t kClusters = 4;
constexpr uint32_t kRefcountOrder = 4;  // 16-bit counts
constexpr uint64_t kEntriesPerTable = kClusterSize / sizeof(uint64_t);
// 8192 entries of 64 KiB each, so one level 1 entry covers 512 MiB.
constexpr uint64_t kBytesPerLevel1Entry = kEntriesPerTable * kClusterSize;

constexpr uint64_t kSectorSize = 512;
constexpr mode_t kOverlayMode = 0640;

// The value's type is not deduced, so each call must spell out the field's width; a size_t
// argument cannot silently write 8 bytes into a 4-byte field.
template <class T>
void Put(std::string& image, size_t at, std::type_identity_t<T> value) {
  StoreNumber<T>(&image[at], value, std::endian::big);
}

Result<std::string> OverlayImage(const std::string& backing_path, const std::string& backing_format,
                                 uint64_t size) {
  if (size == 0 || size % kSectorSize != 0) return Errorf("an overlay of {} bytes", size);
  if (!backing_path.starts_with('/')) {
    return Errorf("the backing file is named by its full path, not {}", Quote(backing_path));
  }
  // Rounds up without overflowing near the top of the range: 512 MiB needs 1 entry, 512 more bytes
  // need 2. The check above keeps size - 1 from wrapping at 0.
  const uint64_t level1_entries = (size - 1) / kBytesPerLevel1Entry + 1;
  // The table has a single cluster, so 8192 entries, or 4 TiB, is the most. This must come before
  // the count is narrowed to 32 bits below.
  if (level1_entries > kEntriesPerTable) {
    return Errorf("a volume of {} bytes is more than an overlay made here describes", size);
  }
  // The format's extension, padded to 8 bytes, and the empty one that ends the list.
  const size_t format_at = kHeaderLength + kExtensionHeaderSize;
  // With "cckd" the format lies at 112, takes 8 bytes padded, and 8 zero bytes end the list, so
  // the path starts at 128.
  const size_t path_at = format_at + (backing_format.size() + 7) / 8 * 8 + kExtensionHeaderSize;
  if (path_at + backing_path.size() > kClusterSize)
    return Error("the backing file's name is too long");

  // The zero fill is relied on: it supplies the padding, the extension that ends the list and the
  // empty level 1 table.
  std::string image(kClusters * kClusterSize, '\0');
  kMagic.copy(image.data(), kMagic.size());
  Put<uint32_t>(image, kVersionAt, kVersion);
  Put<uint64_t>(image, kBackingOffsetAt, path_at);
  Put<uint32_t>(image, kBackingLengthAt, backing_path.size());
  Put<uint32_t>(image, kClusterBitsAt, kClusterBits);
  Put<uint64_t>(image, kSizeAt, size);
  Put<uint32_t>(image, kLevel1EntriesAt, level1_entries);
  Put<uint64_t>(image, kLevel1OffsetAt, kLevel1TableAt);
  Put<uint64_t>(image, kRefcountTableOffsetAt, kRefcountTableAt);
  Put<uint32_t>(image, kRefcountTableClustersAt, 1);
  Put<uint32_t>(image, kRefcountOrderAt, kRefcountOrder);
  Put<uint32_t>(image, kHeaderLengthAt, kHeaderLength);
  Put<uint32_t>(image, kHeaderLength, kBackingFormatExtension);
  Put<uint32_t>(image, kHeaderLength + 4, backing_format.size());
  backing_format.copy(&image[format_at], backing_format.size());
  backing_path.copy(&image[path_at], backing_path.size());
  Put<uint64_t>(image, kRefcountTableAt, kRefcountBlockAt);
  // The header, the refcount table, its one block and the level 1 table are each in use once.
  for (size_t cluster = 0; cluster < kClusters; ++cluster) {
    Put<uint16_t>(image, kRefcountBlockAt + cluster * sizeof(uint16_t), 1);
  }
  return image;
}

}  // namespace

Status CreateOverlay(const std::string& path, const std::string& backing_path,
                     const std::string& backing_format, uint64_t size) {
  // Built before the file is opened, so refused arguments touch nothing on disk.
  const std::string image = TRY(OverlayImage(backing_path, backing_format, size));
  const File file = TRY(File::Open(path, O_WRONLY | O_CREAT | O_EXCL, kOverlayMode));
  // Armed only once O_EXCL has proved the file to be new. Any earlier, a failed open would delete
  // a file that was already there.
  Defer discard([&] { unlink(path.c_str()); });
  TRY(file.WriteAt(0, AsBytes(image)));
  TRY(file.Sync());
  discard.Cancel();
  return {};
}

Result<Qcow2References> Qcow2Refers(const std::string& path) {
  const File file = TRY(File::Open(path, O_RDONLY));
  Qcow2References references;
  // Reaches just past the feature bits: 72 + 8 = 80 bytes.
  std::array<uint8_t, kIncompatibleFeaturesAt + sizeof(uint64_t)> header;
  if (TRY(file.Size()) < header.size()) return references;
  TRY(file.ReadAt(0, header));
  if (!AsText(header).starts_with(kMagic)) return references;

  constexpr std::endian kOrder = std::endian::big;
  // Version 2 headers end at byte 72, so what lies there in such an image is not feature bits.
  references.external_data_file =
      LoadNumber<uint32_t>(&header[kVersionAt], kOrder) >= kVersion &&
      (LoadNumber<uint64_t>(&header[kIncompatibleFeaturesAt], kOrder) & kExternalDataFeature);
  const auto offset = LoadNumber<uint64_t>(&header[kBackingOffsetAt], kOrder);
  const auto length = LoadNumber<uint32_t>(&header[kBackingLengthAt], kOrder);
  // Either zero means no backing file, but the external data flag found above is still returned.
  if (offset == 0 || length == 0) return references;
  // Bounds the allocation below, since the length comes straight from the file.
  if (length > kMaxBackingNameLength) {
    return Error("the name of its backing file is longer than the format allows");
  }
  std::vector<uint8_t> name(length);
  TRY(file.ReadAt(offset, name).Wrap("reading the name of its backing file"));
  references.backing_file = AsText(name);
  return references;
}

}  // namespace tormel::ckd
