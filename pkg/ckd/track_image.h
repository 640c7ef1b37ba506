#pragma once

#include "pkg/base/result.h"
#include "pkg/ckd/track.h"

// A stored track image: a compression code, the track's cylinder and head, and the rest of the
// track's used bytes, compressed or not.
namespace tormel::ckd {

// Compressed with zlib when that makes it shorter.
Bytes PackTrack(std::span<const uint8_t> used);

// Fills the whole of `track`. `image` must be longer than a home address and no longer than the
// track; `number` is for the messages.
Status ExpandTrack(uint32_t number, HomeAddress expected, std::span<const uint8_t> image,
                   std::span<uint8_t> track);

}  // namespace tormel::ckd
