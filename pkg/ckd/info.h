#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/result.h"
#include "pkg/base/text_enum.h"
#include "pkg/ckd/random_access.h"

namespace tormel::ckd {

inline constexpr ErrorClass ErrNotCKDImage{"not a CKD image"};

using Format = TextEnum<struct FormatTag>;
inline const Format kFormatPlain{"ckd"};
inline const Format kFormatCompressed{"cckd"};

// What an image is.
struct Info {
  ckd::Format Format;
  bool Wide = false;  // The compressed form with 64-bit tables.
  uint32_t Heads = 0;
  uint32_t TrackSize = 0;
  uint32_t Cylinders = 0;
  std::string DeviceType;
  uint64_t PlainBytes = 0;

  uint32_t Tracks() const { return Heads * Cylinders; }
  bool operator==(const Info&) const = default;
};

Result<Info> ReadInfo(const std::string& path);

// The geometry it returns is bounded, so that nothing computed from it overflows.
Result<Info> ReadInfo(const RandomAccess& image, uint64_t size);

// The model that a device header's type byte stands for: "3390".
std::string DeviceTypeName(uint8_t type);

}  // namespace tormel::ckd
