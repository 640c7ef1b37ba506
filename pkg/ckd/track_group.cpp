#include "pkg/ckd/track_group.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace tormel::ckd {

Status VisitGroup(const TrackSource& source, const Info& info, uint32_t group,
                  const TrackVisitor& visit) {
  const uint32_t first = group * layout::kGroupTracks;
  std::vector<Status> outcomes(std::min(layout::kGroupTracks, info.Tracks() - first));
  std::atomic<uint32_t> next = 0;
  auto work = [&] {
    Bytes track(info.TrackSize);
    for (uint32_t index; (index = next++) < outcomes.size();) {
      outcomes[index] = source.track(first + index, track);
      if (outcomes[index].ok()) outcomes[index] = visit(first + index, track);
    }
  };

  // More threads than this would have too few tracks each to be worth starting.
  constexpr unsigned kMaxThreads = 32;
  std::vector<std::jthread> helpers;
  try {
    while (helpers.size() + 1 < std::min(std::thread::hardware_concurrency(), kMaxThreads)) {
      helpers.emplace_back(work);
    }
  } catch (const std::system_error&) {
    // Those that did start, and this one, do all the work.
  }
  work();
  helpers.clear();

  for (const Status& outcome : outcomes) TRY(outcome);
  return {};
}

}  // namespace tormel::ckd
