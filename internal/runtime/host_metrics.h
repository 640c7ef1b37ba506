#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/nullable_list.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace tormel::runtime {

struct HostCPU {
  int64_t Index = 0;  // The kernel's processor number, gaps included.
  double BusyPercent = 0;
  double MHz = 0;
  void Describe(json::Form& form);
};

struct HostClock {
  double CurrentMHz = 0;
  double BaseMHz = 0;
  double MaxMHz = 0;
  std::string Governor;
  bool TurboKnown = false;
  bool TurboEnabled = false;
  void Describe(json::Form& form);
};

struct HostMetrics {
  NullableList<HostCPU> CPUs;  // Null when /proc/stat could not be read.
  double BusyPercent = 0;
  double IntervalSeconds = 0;
  uint64_t MemoryTotalBytes = 0;
  uint64_t MemoryAvailableBytes = 0;
  uint64_t MemoryUsedBytes = 0;
  uint64_t SwapTotalBytes = 0;
  uint64_t SwapUsedBytes = 0;
  double Load1 = 0;
  double Load5 = 0;
  double Load15 = 0;
  HostClock Clock;
  Time SampledAt;
  void Describe(json::Form& form);
};

// Clock ticks of one processor since boot.
struct CPUTimes {
  uint64_t Total = 0;
  uint64_t Idle = 0;  // Idle and I/O wait.
};

// One per cpuN line of <proc>/stat, in increasing processor number. Guest time is left out of the
// total, since the kernel already counts it in user and nice time.
Result<std::map<int64_t, CPUTimes>> ReadProcStat(const std::string& proc_root = "/proc");
// All three 0 when the file cannot be read or is short.
std::array<double, 3> ReadLoadavg(const std::string& proc_root = "/proc");
// A sysfs frequency file in kHz, as MHz; 0 when it is missing or no number.
double SysfsKHz(const std::string& path);
double CPUMHz(int64_t processor, const std::string& sys_root = "/sys");
HostClock ReadClock(const std::vector<HostCPU>& cpus, const std::string& sys_root = "/sys");

// Each sample's busy shares cover the time since the sample before it, whoever took that one.
class HostSampler {
 public:
  explicit HostSampler(std::string proc_root = "/proc", std::string sys_root = "/sys")
      : proc_root_(std::move(proc_root)), sys_root_(std::move(sys_root)) {}

  // Never fails: what cannot be read stays 0.
  HostMetrics Sample(Time now = Time::Now());

 private:
  const std::string proc_root_;
  const std::string sys_root_;
  std::mutex mutex_;
  // Guarded by mutex_.
  std::map<int64_t, CPUTimes> previous_;
  Time previous_time_;
};

}  // namespace tormel::runtime
