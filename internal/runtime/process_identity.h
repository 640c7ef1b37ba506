#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/base/context.h"

// Engines outlive the daemon, and the kernel reuses process ids. A process is therefore named by
// its id together with its start time, and nothing here acts on an id alone.
namespace tormel::runtime {

inline constexpr ErrorClass ErrNotOwned{"process is not owned by this Execution Space"};

// From /proc/<pid>/stat. Times are in clock ticks.
struct ProcStat {
  int64_t PID = 0;
  uint64_t StartTicks = 0;
  uint64_t UserTicks = 0;
  uint64_t SystemTicks = 0;
  uint64_t ResidentPages = 0;
  char State = 0;
  // A zombie is not alive.
  bool Alive = false;
};

// A process that does not exist is no error: it is just not alive.
Result<ProcStat> ReadProc(int64_t pid);

// Fills everything but the PID.
Result<ProcStat> ParseStat(std::string_view line);

// Whether the pair still names a living process.
Result<bool> Owned(int64_t pid, uint64_t start_ticks);

// Sends the signal only to an owned process; ErrNotOwned otherwise.
Status Signal(int64_t pid, uint64_t start_ticks, int signal);

// Returns once the pair no longer names a living process, or with the context's error. The process
// need not be a child, and is not reaped.
Status WaitUntilGone(const Context& ctx, int64_t pid, uint64_t start_ticks);

}  // namespace tormel::runtime
