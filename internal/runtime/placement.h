#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/qmp/operations.h"
#include "pkg/base/log.h"
#include "pkg/domain/node.h"

// A Node may reserve processors for the engines' I/O assist threads.
namespace tormel::runtime {

using CPUList = std::vector<int>;

// "2-3,6" gives 2, 3 and 6, neither sorted nor made unique. A range ends where the kernel's mask
// does, however far it claims to go.
Result<CPUList> ParseCPUList(std::string_view text);

// The processors that this process may run on, ascending.
CPUList AllowedCPUs();

// Those of `allowed` that are not reserved.
CPUList ComplementCPUs(CPUList allowed, const CPUList& reserved);

struct Placement {
  int64_t thread;
  CPUList cpus;

  bool operator==(const Placement&) const = default;
};

// A lone I/O thread gets all reserved processors. Several get one each, in turn, starting at a
// place that depends on the machine's number so that engines spread out.
std::vector<Placement> AssistPlacement(std::vector<qmp::IOThreadInfo> threads,
                                       const CPUList& reserved, uint16_t execution_space_id);

// Pins an engine's I/O threads to the reserved processors and its vCPU threads to the rest of
// `allowed`. Best effort: failures are logged.
void PlaceVSAP(const Context& ctx, qmp::Monitor& monitor, const domain::VSAPPolicy& policy,
               const domain::ExecutionSpace& space, const CPUList& allowed, const Logger& log);

}  // namespace tormel::runtime
