/*
 * Pins an engine's I/O threads to the reserved processors and its vCPU threads to the other
 * allowed ones. PlaceVSAP drives the work: it parses the policy's list, takes it out of the
 * allowed set, asks the monitor for the threads and sets the affinity of each. An unusable list
 * ends the run before a thread is touched, whereas a thread that cannot be pinned is logged and
 * passed over. The steps between work on plain values and keep no state between calls.
 */
#include "internal/runtime/placement.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

constexpr int kMaskBits = CPU_SETSIZE;
// Repeating a processor is allowed, but only so often.
constexpr size_t kLongestList = 8 * kMaskBits;

// One leading plus is dropped, but "+-5" keeps its plus so that it does not turn into -5.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  if (text.starts_with('+') && !text.starts_with("+-")) text.remove_prefix(1);
  return ParseInt<int64_t>(text);
}

// The split is at the first hyphen, so "1-2-3" leaves "2-3" as its end and "-2" has an empty
// start; neither parses.
Status AppendItem(std::string_view item, CPUList& cpus) {
  const size_t hyphen = item.find('-');
  const std::string_view head = item.substr(0, hyphen);
  const std::optional<int64_t> first = ParseDecimal(Trim(head));
  if (!first) return Errorf("{} is not a cpu number", Quote(head));
  const std::optional<int64_t> last =
      hyphen == item.npos ? first : ParseDecimal(Trim(item.substr(hyphen + 1)));
  if (!last || *last < *first) return Errorf("{} is not a cpu range", Quote(item));

  // Numbers beyond the mask are all alike: none can be expressed.
  int cpu = std::min<int64_t>(*first, kMaskBits);
  // The body runs once even when the start is beyond the mask, so such an item leaves the entry
  // kMaskBits instead of vanishing. A range that starts within the mask stops at its last bit,
  // which also bounds the loop when the end is huge.
  do {
    cpus.push_back(cpu++);
  } while (cpu <= *last && cpu < kMaskBits);
  return {};
}

// Numbers are compared as numbers, so "vsap2" comes before "vsap10". Names without a readable
// number share one late rank, and their order among themselves is not fixed.
int64_t ThreadOrder(const qmp::IOThreadInfo& thread) {
  constexpr std::string_view kPrefix = "vsap";
  constexpr int64_t kAfterAssistThreads = 1 << 30;
  if (!thread.ID.starts_with(kPrefix)) return kAfterAssistThreads;
  return ParseDecimal(thread.ID.substr(kPrefix.size())).value_or(kAfterAssistThreads);
}

Status SetAffinity(int64_t thread, const CPUList& cpus) {
  // To the kernel, 0 would mean the calling thread.
  if (thread <= 0) return Error::FromErrno(ESRCH);
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu : cpus) {
    // CPU_SET must not go past the mask. A list with nothing but such entries gives an empty mask,
    // which the kernel refuses.
    if (cpu < kMaskBits) CPU_SET(cpu, &mask);
  }
  return sched_setaffinity(thread, sizeof mask, &mask) == 0 ? Status() : Error::FromErrno();
}

}  // namespace

Result<CPUList> ParseCPUList(std::string_view text) {
  CPUList cpus;
  for (std::string_view item : Split(text, ',')) {
    if (Trim(item).empty()) continue;
    TRY(AppendItem(Trim(item), cpus));
    // Checked after each item, so the list outgrows the limit by one item's worth, at most
    // kMaskBits entries, before it is given up.
    if (cpus.size() > kLongestList) return Error("too many cpus named");
  }
  if (cpus.empty()) return Error("no cpus named");
  return cpus;
}

CPUList AllowedCPUs() {
  CPUList cpus;
  cpu_set_t mask;
  // The process id names the main thread, so its mask is the one read, whichever thread calls. A
  // failure gives an empty list.
  if (sched_getaffinity(getpid(), sizeof mask, &mask) != 0) return cpus;
  for (int cpu = 0; cpu < kMaskBits; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  }
  return cpus;
}

CPUList ComplementCPUs(CPUList allowed, const CPUList& reserved) {
  std::erase_if(allowed, [&](int cpu) { return std::ranges::count(reserved, cpu) > 0; });
  return allowed;
}

std::vector<Placement> AssistPlacement(std::vector<qmp::IOThreadInfo> threads,
                                       const CPUList& reserved, uint16_t execution_space_id) {
  if (reserved.empty()) return {};
  if (threads.size() == 1) return {{threads.front().ThreadID, reserved}};
  std::ranges::sort(threads, {}, ThreadOrder);
  std::vector<Placement> placements;
  for (size_t i = 0; i < threads.size(); ++i) {
    // The list cannot be empty here, which the modulo relies on. With {4, 5} and machine 7, thread
    // 0 gets index 7 % 2 = 1, processor 5, and thread 1 gets index 0, processor 4. A processor
    // named twice gets two turns.
    const int cpu = reserved[(i + execution_space_id) % reserved.size()];
    placements.push_back({threads[i].ThreadID, {cpu}});
  }
  return placements;
}

void PlaceVSAP(const Context& ctx, qmp::Monitor& monitor, const domain::VSAPPolicy& policy,
               const domain::ExecutionSpace& space, const CPUList& allowed, const Logger& log) {
  if (!policy.Enabled) return;
  if (policy.CPUs.empty()) {
    return log.Info("vsap: no reserved cpus; the assist thread is not placed", "execution_space",
                    space.Name);
  }
  const Result<CPUList> reserved = ParseCPUList(policy.CPUs);
  if (!reserved.ok()) {
    return log.Warn("vsap: unusable cpu list", "cpus", policy.CPUs, "error", reserved.error());
  }
  const CPUList others = ComplementCPUs(allowed, *reserved);
  // Also true when `allowed` came in empty. Going on would leave the vCPU threads no processor at
  // all.
  if (others.empty()) {
    return log.Warn("vsap: the reserved cpus are every cpu; not placing anything", "cpus",
                    policy.CPUs);
  }

  const auto assists = qmp::IOThreads(ctx, monitor);
  if (!assists.ok()) return log.Warn("vsap: cannot read the io threads", "error", assists.error());
  for (const auto& [thread, cpus] : AssistPlacement(*assists, *reserved, space.ExecutionSpaceID)) {
    if (const Status placed = SetAffinity(thread, cpus); !placed.ok()) {
      log.Warn("vsap: cannot place the assist thread", "thread", thread, "cpus",
               fmt::format("[{}]", fmt::join(cpus, " ")), "error", placed.error());
    }
  }

  const auto vcpus = qmp::VCPUThreads(ctx, monitor);
  // The I/O threads stay where they were just put.
  if (!vcpus.ok()) return log.Warn("vsap: cannot read the vcpu threads", "error", vcpus.error());
  for (const qmp::VCPUThread& vcpu : *vcpus) {
    if (const Status placed = SetAffinity(vcpu.ThreadID, others); !placed.ok()) {
      log.Warn("vsap: cannot place a vcpu thread", "thread", vcpu.ThreadID, "error",
               placed.error());
    }
  }
  log.Info("vsap placed", "assist_threads", assists->size(), "vcpus", vcpus->size(), "reserved",
           policy.CPUs);
}

}  // namespace tormel::runtime
