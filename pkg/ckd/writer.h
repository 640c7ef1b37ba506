#pragma once

#include <array>
#include <functional>

#include "pkg/ckd/reader.h"

namespace tormel::ckd {

// Called on the caller's thread, at most once for 256 tracks. May be empty.
using Progress = std::function<void(uint32_t track, uint32_t tracks)>;

using DeviceHeader = std::array<uint8_t, layout::kDeviceHeaderSize>;

// Both write into an empty file and keep the source's `header` but for the form it names.
Status WritePlain(const File& out, const DeviceHeader& header, const TrackSource& source,
                  const Progress& progress, const Info& info);
// Always the little-endian form with 32-bit tables.
Status WriteCompressed(const File& out, const DeviceHeader& header, const TrackSource& source,
                       const Progress& progress, const Info& info);

}  // namespace tormel::ckd
