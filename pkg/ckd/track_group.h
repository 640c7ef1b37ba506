#pragma once

#include <functional>

#include "pkg/ckd/reader.h"

namespace tormel::ckd {

using TrackVisitor = std::function<Status(uint32_t number, std::span<uint8_t> track)>;

// Reads the tracks of one group and visits each, on as many threads as there are processors.
// Of several failures, that of the lowest track is returned.
Status VisitGroup(const TrackSource& source, const Info& info, uint32_t group,
                  const TrackVisitor& visit);

}  // namespace tormel::ckd
