/*
 * Turns an Execution Space's definition into weights and a memory limit, and sends them through a
 * socket to a helper that handles the share of an engine's process. Placing and forgetting go
 * through that helper, whereas the mark for the out-of-memory killer is written straight to /proc.
 * Callers get no status back, so the log is the one place where a failure shows.
 */
#include "internal/runtime/balancer.h"

#include <algorithm>

#include "pkg/base/file.h"

namespace tormel::runtime {
namespace {

constexpr int64_t kMinWeight = 1;
constexpr int64_t kMaxWeight = 10000;
constexpr int64_t kWeightPerVCPU = 100;
// What an engine may use beyond its guest's main storage.
constexpr uint64_t kEngineOverheadBytes = 512 * domain::kMiB;
// The kernel accepts -1000 to 1000 here, and a higher value makes a process a likelier victim.
constexpr std::string_view kEngineOOMScoreAdjustment = "300";
constexpr Duration kForgetTimeout = 5s;

// With 1 GiB initial and 2 GiB maximum storage this is 2 GiB + 512 MiB, or 2684354560 bytes.
uint64_t MemoryCeiling(const domain::ExecutionSpace& space) {
  return EffectiveMemory(space) + kEngineOverheadBytes;
}

}  // namespace

int64_t WeightFor(const domain::ExecutionSpace& space) {
  // A CPUWeight of zero or less counts as unset. Three processors then weigh 300, and no
  // processors give 0, which the clamp lifts to 1.
  const int64_t weight = space.CPUWeight > 0 ? space.CPUWeight : kWeightPerVCPU * space.VCPUs;
  return std::clamp(weight, kMinWeight, kMaxWeight);
}

uint64_t EffectiveMemory(const domain::ExecutionSpace& space) {
  return std::max(space.MemoryInitialBytes, space.MemoryMaximumBytes);
}

void Balancer::place(const Context& ctx, int64_t pid, const domain::ExecutionSpace& space,
                     const std::string& actor) const {
  const int64_t weight = WeightFor(space);
  const Status placed = helper_.Place(ctx, {.ExecutionSpace = space.ID,
                                            .PID = pid,
                                            .CPUWeight = weight,
                                            .IOWeight = weight,
                                            .MemoryHigh = MemoryCeiling(space),
                                            .Actor = actor});
  if (placed.ok()) {
    log_.Info("this Execution Space has a share of the machine", "execution_space", space.Name,
              "cpu_weight", weight);
  } else if (placed.Is(resources::ErrResourceUnavailable)) {
    log_.Debug("this Node does not divide its resources", "error", placed.error());
  } else {
    log_.Warn("this Execution Space will share the others' resources", "execution_space",
              space.Name, "error", placed.error());
  }
}

void Balancer::forget(const std::string& id) const {
  // No caller's context reaches this call, so the time-out is what bounds the wait for the helper.
  const Status forgotten = helper_.Forget(Context().WithTimeout(kForgetTimeout), id);
  if (forgotten.ok() || forgotten.Is(resources::ErrResourceUnavailable)) return;
  log_.Debug("an Execution Space's control group is still there", "execution_space", id, "error",
             forgotten.error());
}

void Balancer::ShedFirst(int64_t pid) const {
  const Status marked =
      WriteFile(fmt::format("/proc/{}/oom_score_adj", pid), kEngineOOMScoreAdjustment);
  if (marked.ok()) return;
  log_.Debug("the Execution Space could not be marked for the memory it uses", "pid", pid, "error",
             marked.error());
}

}  // namespace tormel::runtime
