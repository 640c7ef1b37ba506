/*
 * Takes snapshots of the host's processor load, memory, swap, load averages and clock from text
 * files under /proc and /sys. Processor counters only grow from boot, so a busy share needs two
 * readings: the sampler keeps the last counters with their time and subtracts them from the new
 * ones. The other figures come from a single reading. A file that cannot be read leaves its
 * figures at zero, or the processor list null, instead of failing the sample. The Describe methods
 * then set which zero figures appear in the JSON.
 */
#include "internal/runtime/host_metrics.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "internal/runtime/meminfo.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"

namespace tormel::runtime {
namespace {

// user, nice, system, idle, iowait, irq, softirq, steal; guest and guest_nice follow and are
// already part of user and nice.
constexpr size_t kCountedFields = 8;

// A failed read and a blank file look the same to the caller: both give an empty string.
std::string TrimmedFile(const std::string& path) {
  const Result<std::string> text = ReadFile(path);
  return text.ok() ? std::string(Trim(*text)) : std::string();
}

}  // namespace

// A busy share of 0 is a real reading and is written; a clock of 0 means unknown and is left out.
void HostCPU::Describe(json::Form& form) {
  form.Field("index", Index);
  form.Field("busy_percent", BusyPercent);
  form.OmitEmpty("mhz", MHz);
}

// Both turbo flags are written even when false, so that a reader can tell turbo switched off from
// turbo unknown.
void HostClock::Describe(json::Form& form) {
  form.OmitEmpty("current_mhz", CurrentMHz);
  form.OmitEmpty("base_mhz", BaseMHz);
  form.OmitEmpty("max_mhz", MaxMHz);
  form.OmitEmpty("governor", Governor);
  form.Field("turbo_known", TurboKnown);
  form.Field("turbo_enabled", TurboEnabled);
}

void HostMetrics::Describe(json::Form& form) {
  form.Field("cpus", CPUs);
  form.Field("busy_percent", BusyPercent);
  form.Field("interval_seconds", IntervalSeconds);
  form.Field("memory_total_bytes", MemoryTotalBytes);
  form.Field("memory_available_bytes", MemoryAvailableBytes);
  form.Field("memory_used_bytes", MemoryUsedBytes);
  form.Field("swap_total_bytes", SwapTotalBytes);
  form.Field("swap_used_bytes", SwapUsedBytes);
  form.Field("load_1", Load1);
  form.Field("load_5", Load5);
  form.Field("load_15", Load15);
  form.Field("clock", Clock);
  form.Field("sampled_at", SampledAt);
}

Result<std::map<int64_t, CPUTimes>> ReadProcStat(const std::string& proc_root) {
  const std::string text = TRY(ReadFile(proc_root + "/stat").Wrap("reading the processor counters"));
  std::map<int64_t, CPUTimes> processors;
  for (const std::string_view line : Split(text, '\n')) {
    const std::vector<std::string_view> fields = Fields(line);
    // Idle ticks are the fourth number, so a line needs at least five fields. The summary line
    // "cpu" passes this test but has no number after its name and is dropped at the next one.
    if (fields.size() <= 4 || !fields[0].starts_with("cpu")) continue;
    const std::optional<int64_t> number = ParseInt<int64_t>(fields[0].substr(3));
    if (!number || *number < 0) continue;
    CPUTimes times;
    // Stopping after steal keeps guest time from being counted twice. A field that does not parse
    // adds nothing, and the rest of the line still counts.
    for (size_t i = 1; i < fields.size() && i <= kCountedFields; ++i) {
      const std::optional<uint64_t> ticks = ParseInt<uint64_t>(fields[i]);
      if (!ticks) continue;
      times.Total += *ticks;
      // Fields 4 and 5 are idle and iowait. They are part of the total as well, so busy time is
      // total minus idle.
      if (i == 4 || i == 5) times.Idle += *ticks;
    }
    processors[*number] = times;
  }
  return processors;
}

std::array<double, 3> ReadLoadavg(const std::string& proc_root) {
  std::array<double, 3> load{};
  const Result<std::string> text = ReadFile(proc_root + "/loadavg");
  if (!text.ok()) return load;
  const std::vector<std::string_view> fields = Fields(*text);
  if (fields.size() < 3) return load;
  for (size_t i = 0; i < 3; ++i) {
    const std::string field(fields[i]);
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    // The whole field has to be a number. "0.50 1.25 x" gives 0.5, 1.25 and 0: a bad field does
    // not spoil its neighbours.
    load[i] = end != field.c_str() && *end == '\0' ? value : 0;
  }
  return load;
}

double SysfsKHz(const std::string& path) {
  const std::string text = TrimmedFile(path);
  if (text.empty()) return 0;
  char* end = nullptr;
  const double khz = std::strtod(text.c_str(), &end);
  // Refuses text without a leading number as well as a number with something after it.
  if (end == text.c_str() || *end != '\0') return 0;
  return khz / 1000;
}

double CPUMHz(int64_t processor, const std::string& sys_root) {
  return SysfsKHz(sys_root + "/devices/system/cpu/cpu" + std::to_string(processor) +
                  "/cpufreq/scaling_cur_freq");
}

HostClock ReadClock(const std::vector<HostCPU>& cpus, const std::string& sys_root) {
  HostClock clock;
  // The highest clock among the given processors, not their mean. The remaining frequencies and
  // the governor are read from cpu0 and stand for the whole host.
  for (const HostCPU& cpu : cpus) clock.CurrentMHz = std::max(clock.CurrentMHz, cpu.MHz);
  const std::string cpufreq = sys_root + "/devices/system/cpu/cpu0/cpufreq/";
  clock.BaseMHz = SysfsKHz(cpufreq + "base_frequency");
  clock.MaxMHz = SysfsKHz(cpufreq + "cpuinfo_max_freq");
  clock.Governor = TrimmedFile(cpufreq + "scaling_governor");
  const std::string no_turbo = TrimmedFile(sys_root + "/devices/system/cpu/intel_pstate/no_turbo");
  if (!no_turbo.empty()) {
    clock.TurboKnown = true;
    // The file states the opposite of the field: "0" means that turbo is enabled, and other
    // content counts as disabled. Without the file both flags stay false.
    clock.TurboEnabled = no_turbo == "0";
  }
  return clock;
}

HostMetrics HostSampler::Sample(Time now) {
  HostMetrics metrics;
  metrics.SampledAt = now;
  Result<std::map<int64_t, CPUTimes>> counters = ReadProcStat(proc_root_);
  // When this read fails the stored counters are left alone, so the next good sample covers the
  // longer time since the last good one.
  if (counters.ok()) {
    std::map<int64_t, CPUTimes> previous;
    Time previous_time;
    {
      // Counters and time are exchanged under one lock so that they stay a pair. The counters are
      // copied in, because the loop below still needs them.
      const std::lock_guard lock(mutex_);
      previous = std::exchange(previous_, *counters);
      previous_time = std::exchange(previous_time_, now);
    }
    // The first sample has nothing before it: its interval and busy shares stay 0.
    if (!previous.empty()) metrics.IntervalSeconds = std::chrono::duration<double>(now - previous_time).count();
    metrics.CPUs = NullableList<HostCPU>::Empty();
    double busy_sum = 0;
    int counted = 0;
    for (const auto& [number, times] : *counters) {
      HostCPU cpu{.Index = number, .BusyPercent = 0, .MHz = CPUMHz(number, sys_root_)};
      const auto before = previous.find(number);
      if (before != previous.end()) {
        // Converted before subtracting, since a counter that went back would wrap around as an
        // unsigned number. From 1400 to 1000 ticks gives -400, and the check below skips it.
        const double total = double(times.Total) - double(before->second.Total);
        const double idle = double(times.Idle) - double(before->second.Idle);
        if (total > 0) {
          // With 100 new ticks, 25 of them idle, this gives 75. The clamp catches idle counters
          // that move against the total.
          cpu.BusyPercent = std::clamp((total - idle) / total * 100, 0.0, 100.0);
          busy_sum += cpu.BusyPercent;
          ++counted;
        }
      }
      metrics.CPUs.push_back(cpu);
    }
    // The mean is taken over the processors whose counters advanced. One that is new or stood
    // still is listed with 0 but does not pull the mean down.
    if (counted > 0) metrics.BusyPercent = busy_sum / counted;
  }

  const std::map<std::string, uint64_t> memory = ReadMeminfo(proc_root_ + "/meminfo");
  // Tells a missing key from a value of 0, which matters for free swap below.
  const auto figure = [&](const std::string& key) -> std::optional<uint64_t> {
    const auto found = memory.find(key);
    if (found == memory.end()) return std::nullopt;
    return found->second;
  };
  metrics.MemoryTotalBytes = figure("MemTotal").value_or(0);
  metrics.MemoryAvailableBytes = figure("MemAvailable").value_or(0);
  // Guards the unsigned subtraction: with more available than total, the used figure stays 0.
  if (metrics.MemoryAvailableBytes < metrics.MemoryTotalBytes) {
    metrics.MemoryUsedBytes = metrics.MemoryTotalBytes - metrics.MemoryAvailableBytes;
  }
  metrics.SwapTotalBytes = figure("SwapTotal").value_or(0);
  // Without a free figure the used swap stays 0, rather than showing the whole swap as used.
  if (const std::optional<uint64_t> free = figure("SwapFree");
      free && *free < metrics.SwapTotalBytes) {
    metrics.SwapUsedBytes = metrics.SwapTotalBytes - *free;
  }

  const std::array<double, 3> load = ReadLoadavg(proc_root_);
  metrics.Load1 = load[0];
  metrics.Load5 = load[1];
  metrics.Load15 = load[2];
  // Has to follow the processor loop, since the current clock is taken from the entries filled
  // there.
  metrics.Clock = ReadClock(metrics.CPUs, sys_root_);
  return metrics;
}

}  // namespace tormel::runtime
