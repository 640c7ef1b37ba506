#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A track image is a home address (flag, cylinder, head), records (count field, key, data), an
// end-of-track marker and zeros up to the track size.
namespace tormel::ckd {

using Bytes = std::vector<uint8_t>;

inline constexpr size_t kHomeAddressSize = 5;

// The three standard empty tracks. All begin with record 0.
inline constexpr int kNullWithEndOfFile = 0;  // Then an empty record 1.
inline constexpr int kNullBare = 1;           // Then nothing.
inline constexpr int kNullWithBlocks = 2;     // Then twelve records of 4096 zeros.

struct HomeAddress {
  // Of a track or a stored image of at least kHomeAddressSize bytes.
  static HomeAddress Of(std::span<const uint8_t> track);
  static HomeAddress OfTrack(uint32_t number, uint32_t heads) {
    return {static_cast<uint16_t>(number / heads), static_cast<uint16_t>(number % heads)};
  }
  bool operator==(const HomeAddress&) const = default;

  uint16_t cylinder;
  uint16_t head;
};

// The used bytes of a null track; an unknown format gives the bare one.
Bytes NullTrack(uint16_t cylinder, uint16_t head, int format);

// The null format that the used bytes of a track equal exactly, or -1.
int NullFormat(std::span<const uint8_t> used, uint16_t cylinder, uint16_t head);

// The track through its end-of-track marker; all of it when its records run to its end.
std::span<const uint8_t> UsedBytes(std::span<const uint8_t> track);

// Makes `track` the null track, cut or padded to its size.
void FillNullTrack(std::span<uint8_t> track, HomeAddress address, int format);

}  // namespace tormel::ckd
