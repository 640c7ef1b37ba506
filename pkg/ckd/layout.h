#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Where things lie in the two image forms. Offsets count from the start of the file.
namespace tormel::ckd::layout {

// The device header of both forms. Its numbers are always little-endian.
inline constexpr size_t kDeviceHeaderSize = 512;
inline constexpr size_t kMagicSize = 8;
inline constexpr size_t kHeadsAt = 8;
inline constexpr size_t kTrackSizeAt = 12;
inline constexpr size_t kDeviceTypeAt = 16;
inline constexpr size_t kFileSequenceAt = 17;
inline constexpr size_t kFileSequenceSize = 3;

inline constexpr std::string_view kPlainMagic = "CKD_P370";
inline constexpr std::string_view kShadowMagic = "CKD_S370";
inline constexpr std::string_view kWideShadowMagic = "CKD_S064";

// The compressed-device header follows it, and then the level 1 table.
inline constexpr size_t kVersionAt = 512;
inline constexpr size_t kOptionsAt = 515;
inline constexpr size_t kLevel1CountAt = 516;
inline constexpr size_t kLevel2CountAt = 520;
inline constexpr size_t kFileSizeAt = 524;  // These four in the 32-bit form only.
inline constexpr size_t kBytesInUseAt = 528;
inline constexpr size_t kCompressionAt = 557;
inline constexpr size_t kCompressionParameterAt = 558;
inline constexpr size_t kLevel1TableAt = 1024;

// Each level 1 entry locates the level 2 table of one group of tracks.
inline constexpr uint32_t kGroupTracks = 256;
constexpr uint32_t GroupCount(uint32_t tracks) {
  return (tracks + kGroupTracks - 1) / kGroupTracks;
}

// The order of the numbers in the compressed-device header and in the tables.
constexpr std::endian TableOrder(uint8_t options) {
  return options & 0x02 ? std::endian::big : std::endian::little;
}

// What differs between the compressed forms. A level 2 entry is an offset and a 16-bit length.
struct CompressedForm {
  std::string_view magic;
  size_t cylinders_at;
  size_t null_format_at;
  size_t offset_size;

  constexpr size_t level2_entry_size() const { return 2 * offset_size; }
  constexpr size_t level2_table_size() const { return kGroupTracks * level2_entry_size(); }
};
inline constexpr CompressedForm kNarrow{"CKD_C370", 552, 556, 4};
inline constexpr CompressedForm kWide{"CKD_C064", 524, 584, 8};

// The first byte of a stored track image, in the place of the home address's flag byte.
enum Compression : uint8_t { kStored = 0, kZlib = 1, kBzip2 = 2 };
inline constexpr uint8_t kCompressionMask = 0x03;

}  // namespace tormel::ckd::layout
