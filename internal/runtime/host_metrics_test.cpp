/*
 * Checks the host sampler against made-up proc and sys trees, and then against the machine that
 * runs the tests. The made-up trees give exact numbers: a test writes counters, samples, rewrites
 * them and samples again with a fixed second time, so that shares and intervals can be worked out
 * by hand. The last two tests use the real /proc, one to compare the processor list with a direct
 * read, the other to see a child process load a chosen processor.
 */
#include "internal/runtime/host_metrics.h"

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/base/json_form.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

// POSIX leaves this declaration to the program. It passes the test's own environment on to the
// child.
extern char** environ;

namespace tormel::runtime {
namespace {

using namespace test;

// A /proc/stat with one line per processor, each given as its eight counted fields' ticks.
std::string StatLine(std::string_view name, uint64_t user, uint64_t idle, uint64_t guest = 0) {
  // user nice system idle iowait irq softirq steal guest guest_nice
  return fmt::format("{} {} 0 0 {} 0 0 0 0 {} 0\n", name, user, idle, guest);
}

// Fixed times, one second apart, make the expected interval exact. The first is also the 2027
// timestamp expected in the JSON test.
const Time kFirst = Time::FromUnix(1'800'000'000);
const Time kSecond = kFirst + 1s;

TEST(HostSampler, BusySharesBetweenTwoSamples) {
  struct Counters {
    uint64_t user, idle, guest;
  };
  // `busy` is the share expected for cpu0, and `counted` whether it enters the mean. In the
  // inconsistent case the total rises by 100 and idle by 200, which gives -100 and is clamped to
  // 0, yet it counts. A total that stands still or falls does not count.
  const struct {
    std::string name;
    Counters before, after;
    double busy;
    bool counted;
  } cases[] = {
      {"idle processor", {100, 900, 0}, {100, 1000, 0}, 0, true},
      {"75 from 100 ticks with 25 idle", {100, 900, 0}, {175, 925, 0}, 75, true},
      {"did not advance", {100, 900, 0}, {100, 900, 0}, 0, false},
      {"went back", {500, 900, 0}, {100, 900, 0}, 0, false},
      // Idle rose more than the total: a negative share is clamped.
      {"inconsistent idle", {500, 900, 0}, {400, 1100, 0}, 0, true},
      // Idle went back while the total rose: above 100, clamped.
      {"idle went back", {0, 500, 0}, {200, 400, 0}, 100, true},
      // Guest time is inside user time: 50 busy ticks of 100, not 150 of 200.
      {"guest time", {100, 900, 0}, {150, 950, 50}, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir proc;
    TempDir sys;
    // A new sampler for each case, so that no counters carry over from the case before.
    HostSampler sampler(proc.path(), sys.path());
    // A busy second processor sets the mean apart from the processor under test when it is left
    // out.
    proc.Write("stat", "cpu 0 0 0 0\n" + StatLine("cpu0", c.before.user, c.before.idle,
                                                  c.before.guest) +
                           StatLine("cpu1", 0, 0));
    // This sample just sets the baseline, so its shares are 0. Two entries are expected from three
    // lines, because the summary line "cpu" is not a processor.
    const HostMetrics first = sampler.Sample(kFirst);
    ASSERT_EQ(first.CPUs.size(), 2u);
    EXPECT_EQ(first.IntervalSeconds, 0);
    EXPECT_EQ(first.BusyPercent, 0);
    EXPECT_EQ(first.CPUs[0].BusyPercent, 0);

    // cpu1 gains 100 busy ticks and no idle ones, so it is at 100 in each case.
    proc.Write("stat", StatLine("cpu0", c.after.user, c.after.idle, c.after.guest) +
                           StatLine("cpu1", 100, 0));
    const HostMetrics second = sampler.Sample(kSecond);
    ASSERT_EQ(second.CPUs.size(), 2u);
    EXPECT_DOUBLE_EQ(second.IntervalSeconds, 1);
    EXPECT_DOUBLE_EQ(second.CPUs[0].BusyPercent, c.busy);
    EXPECT_DOUBLE_EQ(second.CPUs[1].BusyPercent, 100);
    // For the case with 75 the mean is (75 + 100) / 2 = 87.5. When cpu0 is not counted the mean is
    // 100, not the 50 that a zero share would give.
    EXPECT_DOUBLE_EQ(second.BusyPercent, c.counted ? (c.busy + 100) / 2 : 100);
  }
}

TEST(HostSampler, OfflineProcessorsLeaveGaps) {
  TempDir proc;
  TempDir sys;
  // cpu1 has a frequency file but no line in the counters, so it must not appear. The list follows
  // the counters, not the sys tree.
  for (const auto& [n, khz] : {std::pair{0, "1200000"}, {2, "2400000"}, {3, "3600000"}, {1, "9"}}) {
    sys.Write(fmt::format("devices/system/cpu/cpu{}/cpufreq/scaling_cur_freq", n), khz);
  }
  HostSampler sampler(proc.path(), sys.path());
  // The lines are out of order on purpose; the result is expected by increasing processor number.
  proc.Write("stat", StatLine("cpu3", 0, 0) + StatLine("cpu0", 0, 0) + StatLine("cpu2", 0, 0));
  sampler.Sample(kFirst);
  proc.Write("stat", StatLine("cpu0", 0, 100) + StatLine("cpu2", 50, 50) + StatLine("cpu3", 100, 0));
  const HostMetrics metrics = sampler.Sample(kSecond);
  ASSERT_EQ(metrics.CPUs.size(), 3u);
  const struct {
    int64_t index;
    double busy, mhz;
  } want[] = {{0, 0, 1200}, {2, 50, 2400}, {3, 100, 3600}};
  // Positions 0, 1 and 2 hold processors 0, 2 and 3, so an entry's position is not its processor
  // number.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(metrics.CPUs[i].Index, want[i].index);
    EXPECT_DOUBLE_EQ(metrics.CPUs[i].BusyPercent, want[i].busy);
    EXPECT_DOUBLE_EQ(metrics.CPUs[i].MHz, want[i].mhz);
  }
  // The mean of 0, 50 and 100. The clock below is the highest of the three, not their mean.
  EXPECT_DOUBLE_EQ(metrics.BusyPercent, 50);
  EXPECT_DOUBLE_EQ(metrics.Clock.CurrentMHz, 3600);
}

TEST(HostSampler, MemoryLoadAndClock) {
  // The table is in kB and the results in bytes: 4 - 1 = 3 kB is 3072, and 8 - 2 = 6 kB is 6144.
  // The last case would wrap around if the subtraction were not guarded.
  const struct {
    std::string name;
    std::string meminfo;
    uint64_t used, swap_used;
  } cases[] = {
      {"ordinary",
       "MemTotal: 4 kB\nMemAvailable: 1 kB\nSwapTotal: 8 kB\nSwapFree: 2 kB\n", 3072, 6144},
      {"no SwapFree", "MemTotal: 4 kB\nMemAvailable: 1 kB\nSwapTotal: 8 kB\n", 3072, 0},
      {"available above total", "MemTotal: 4 kB\nMemAvailable: 5 kB\nSwapTotal: 8 kB\n"
                                "SwapFree: 9 kB\n", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir proc;
    proc.Write("meminfo", c.meminfo);
    // The third figure is no number and reads as 0, while the two before it are kept.
    proc.Write("loadavg", "0.50 1.25 x 3/400 12345\n");
    // One directory serves as both roots, since the names under them do not collide.
    const HostMetrics metrics = HostSampler(proc.path(), proc.path()).Sample(kFirst);
    EXPECT_EQ(metrics.MemoryUsedBytes, c.used);
    EXPECT_EQ(metrics.SwapUsedBytes, c.swap_used);
    EXPECT_EQ(metrics.Load1, 0.5);
    EXPECT_EQ(metrics.Load5, 1.25);
    EXPECT_EQ(metrics.Load15, 0);
    // No /proc/stat: null processors, no failure.
    EXPECT_TRUE(metrics.CPUs.is_null());
    EXPECT_EQ(metrics.SampledAt, kFirst);
  }
}

TEST(HostSampler, WithoutCpufreqTheClockFiguresAreLeftOut) {
  TempDir proc;
  TempDir sys;
  proc.Write("stat", StatLine("cpu0", 1, 1));
  const json::Value bare = json::Value::parse(
      json::Encode(HostSampler(proc.path(), sys.path()).Sample(kFirst)));
  // The zero frequencies and the empty governor are absent, but both turbo flags are there.
  EXPECT_EQ(bare["clock"], json::Value::parse(R"({"turbo_known":false,"turbo_enabled":false})"));
  EXPECT_FALSE(bare["cpus"][0].contains("mhz"));
  EXPECT_EQ(bare["sampled_at"], "2027-01-15T08:00:00Z");

  const std::string cpufreq = "devices/system/cpu/cpu0/cpufreq/";
  // The current clock reaches the result through the cpu0 line written to the counters above;
  // without that line there would be no processor to read it for.
  sys.Write(cpufreq + "scaling_cur_freq", "2000000\n");
  sys.Write(cpufreq + "base_frequency", "1800000\n");
  sys.Write(cpufreq + "cpuinfo_max_freq", "4500000\n");
  sys.Write(cpufreq + "scaling_governor", " powersave\n");
  // The file's sense is inverted: 1 means that turbo is off.
  for (const auto& [no_turbo, enabled] : {std::pair{"1\n", false}, {"0\n", true}}) {
    sys.Write("devices/system/cpu/intel_pstate/no_turbo", no_turbo);
    const HostClock clock = HostSampler(proc.path(), sys.path()).Sample(kFirst).Clock;
    EXPECT_EQ(clock.CurrentMHz, 2000);
    EXPECT_EQ(clock.BaseMHz, 1800);
    EXPECT_EQ(clock.MaxMHz, 4500);
    EXPECT_EQ(clock.Governor, "powersave");
    EXPECT_TRUE(clock.TurboKnown);
    EXPECT_EQ(clock.TurboEnabled, enabled) << no_turbo;
  }
}

TEST(HostSampler, RealHostShowsOneEntryPerProcessorLine) {
  const Result<std::map<int64_t, CPUTimes>> lines = ReadProcStat();
  ASSERT_OK(lines);
  HostSampler sampler;
  const HostMetrics metrics = sampler.Sample();
  // Two separate reads are compared, which holds as long as no processor goes on or off line
  // between them.
  ASSERT_EQ(metrics.CPUs.size(), lines->size());
  size_t i = 0;
  for (const auto& [number, times] : *lines) EXPECT_EQ(metrics.CPUs[i++].Index, number);
}

TEST(HostSampler, ASpinningChildMakesItsProcessorBusy) {
  // The child may be pinned just to a processor that this process is allowed to use, which in a
  // container can be a part of the host's.
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int processor = -1;
  // Counts down and stops at the first hit, so it picks the highest allowed number.
  for (int n = CPU_SETSIZE - 1; n >= 0 && processor < 0; --n) {
    if (CPU_ISSET(n, &allowed)) processor = n;
  }
  ASSERT_GE(processor, 0);
  const std::string list = std::to_string(processor);
  // `list` has to outlive this array, which points into its text.
  const char* argv[] = {"taskset", "-c", list.c_str(), "sh", "-c", "while :; do :; done", nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "taskset", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    GTEST_SKIP() << "taskset is not installed";
  }
  HostSampler sampler;
  // Measured only once the shell spins, however long a loaded host takes to start it.
  const bool spinning = Eventually([&] {
    // `taskset` replaces itself with the shell and keeps its process id, so the name under that id
    // changes to "sh" once the shell runs. The kernel ends the name with a newline.
    return ReadFile(fmt::format("/proc/{}/comm", child)).value_or("") == "sh\n";
  });
  // Sets the baseline while the child already spins, so that its start-up is not part of the
  // measured half second.
  sampler.Sample();
  std::this_thread::sleep_for(500ms);
  const HostMetrics metrics = sampler.Sample();
  // The child is killed and reaped before the assertions, because a failing ASSERT returns at once
  // and would leave the loop running.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(spinning) << "the spinning shell never started";
  // Searched by processor number, since offline processors shift the positions.
  const auto found = std::find_if(metrics.CPUs.begin(), metrics.CPUs.end(),
                                  [&](const HostCPU& cpu) { return cpu.Index == processor; });
  ASSERT_NE(found, metrics.CPUs.end());
  EXPECT_GT(found->BusyPercent, 50);
}

}  // namespace
}  // namespace tormel::runtime
