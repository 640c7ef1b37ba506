#pragma once

#include <map>
#include <string>

#include "pkg/ckd/info.h"

// Builds images for tests, from the formats' own numbers and with none of the library's code.
namespace tormel::ckd::fixture {

// Volumes have, unless said otherwise, two heads and the smallest tracks there can be.
inline constexpr uint32_t kHeads = 2;
inline constexpr uint32_t kTrackSize = 512;

void PutNumber(std::string& image, size_t at, uint64_t value, size_t width,
               bool big_endian = false);

// The used bytes of a track: record 0, then one keyless record for each text.
std::string Track(uint32_t number, const std::vector<std::string>& records,
                  uint32_t heads = kHeads);

// Each track is padded to the track size.
std::string PlainImage(const std::vector<std::string>& tracks, uint32_t track_size = kTrackSize,
                       uint32_t heads = kHeads);

// `method` is 0 (as it is), 1 (zlib) or 2 (bzip2).
std::string StoredImage(const std::string& track, int method);

// Level 2 tables follow the level 1 table, each before the images of its group.
struct CompressedImage {
  uint32_t cylinders = 1;
  uint32_t track_size = kTrackSize;
  uint32_t heads = kHeads;
  bool wide = false;
  bool big_endian = false;
  uint8_t null_format = 0;
  std::map<uint32_t, std::string> images;
  std::map<uint32_t, uint16_t> null_lengths;

  std::string Build() const;
};

// Small images of every form, to start mutations from.
std::vector<std::string> SampleImages();

// The tracks of an image of either form, as the library presents them, up to `limit` of them.
Result<std::vector<std::string>> ReadTracks(std::string_view image, uint32_t limit = 1024);

}  // namespace tormel::ckd::fixture
