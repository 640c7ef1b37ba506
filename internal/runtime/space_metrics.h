#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"
#include "pkg/resources/socket.h"

namespace tormel::runtime {

inline constexpr std::string_view kHostSideNote =
    "Host-side measurements of the Execution Space process. These are not guest figures: TORMEL "
    "cannot see inside the Execution Space.";
inline constexpr std::string_view kNotRunningNote = "the Execution Space is not running";
inline constexpr std::string_view kNoInstructionCounterNote =
    "the engine this Execution Space started with does not count instructions; activate it again";

struct VCPUMetrics {
  int64_t Index = 0;
  double CPUSeconds = 0;
  uint64_t Instructions = 0;
  void Describe(json::Form& form);
};

// Measured from the host side of an engine process; nothing here looks inside the guest.
struct Metrics {
  bool Available = false;
  int64_t UptimeSeconds = 0;
  double CPUSeconds = 0;
  uint64_t HostResidentBytes = 0;
  std::optional<resources::Usage> Share;
  uint64_t DiskReadBytes = 0;
  uint64_t DiskWrittenBytes = 0;
  bool DiskAccounted = false;
  std::vector<VCPUMetrics> VCPU;
  uint64_t Instructions = 0;
  bool InstructionsCounted = false;
  std::string InstructionsNote;
  double RatedMIPS = 0;
  std::string Note;
  void Describe(json::Form& form);
};

struct VCPUThreadID {
  int64_t Index = 0;
  int64_t PID = 0;
  int64_t ThreadID = 0;
};

// The host-side figures of the process that the pair names. Every figure comes from one reading
// of its stat file, the one whose start ticks match, so a reused process id shows as not
// available.
Metrics MetricsFor(int64_t pid, uint64_t start_ticks);
// Unreadable threads leave no entry. Instructions stay 0.
std::vector<VCPUMetrics> VCPUMetricsFor(const std::vector<VCPUThreadID>& threads,
                                        const std::string& proc_root = "/proc");

// User plus system ticks of one thread.
std::optional<uint64_t> ReadThreadCPUTicks(int64_t pid, int64_t thread_id,
                                           const std::string& proc_root = "/proc");
struct ProcIO {
  uint64_t ReadBytes = 0;
  uint64_t WrittenBytes = 0;
  bool Accounted = false;  // Both were found.
};
ProcIO ReadProcIO(int64_t pid, const std::string& proc_root = "/proc");
// Seconds since the epoch; 0 when unknown.
int64_t ReadBootTime(const std::string& proc_root = "/proc");

struct LogTail {
  std::vector<std::string> Lines;
  bool Truncated = false;
};
// The last lines of a log, from its last 256 KiB at most. `wanted` outside 1 to 2000 means 200. A
// missing file has no lines.
Result<LogTail> TailLog(const std::string& path, int64_t wanted);

}  // namespace tormel::runtime
