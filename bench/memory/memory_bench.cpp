// What each z/Architecture processor costs the engine in memory, beside what the engine costs with
// one processor, measured in the same run. The engine's own memory is its resident set without the
// guest's storage: processors that never ran (-S), and processors that Debian's kernel has brought
// up and left idle at its shell. A figure per processor is the growth from one processor, divided
// by the processors added.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "internal/qmp/client.h"
#include "internal/qmp/operations.h"
#include "test/engine/linux_guest.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kGuestMiB = 1024;
constexpr Duration kBootBudget = 600s;

// Kilobytes resident in every mapping of `pid` but the guest's storage, the one mapping at least
// as large: it is set apart with MAP_NORESERVE, so it is never merged with a neighbour.
Result<uint64_t> EngineResidentKiB(pid_t pid) {
  std::ifstream smaps(fmt::format("/proc/{}/smaps", pid));
  if (!smaps) return Errorf("reading the engine's mappings: cannot open them");
  uint64_t total = 0;
  bool guest = false;
  std::string line;
  while (std::getline(smaps, line)) {
    uint64_t kib = 0;
    if (std::sscanf(line.c_str(), "Size: %lu kB", &kib) == 1) {
      guest = kib >= kGuestMiB * 1024;
    } else if (std::sscanf(line.c_str(), "Rss: %lu kB", &kib) == 1 && !guest) {
      total += kib;
    }
  }
  return total;
}

// The monitor answers once the machine, its processors among them, is made.
Status WaitForMonitor(test::Background& engine, const std::string& socket) {
  const Context ctx = Context().WithTimeout(60s);
  while (true) {
    Result<std::unique_ptr<qmp::Monitor>> monitor = qmp::UnixDialer(10s).Dial(ctx, socket);
    if (monitor.ok()) {
      TRY(qmp::QueryStatus(ctx, **monitor).Wrap("asking its status"));
      (*monitor)->Close();
      return {};
    }
    if (ctx.Done() || engine.process().Wait(ctx.WithTimeout(5ms)).ok()) {
      return monitor.error().Wrap(fmt::format("the engine said: {}", engine.output()));
    }
  }
}

// Every processor realized and none started.
Result<uint64_t> StoppedEngine(unsigned processors) {
  const test::TempDir dir;
  const std::string qmp = dir.Path("qmp");
  test::Background engine(Command{
      .argv = {test::BuiltProgram("tormel-system-s390x"), "-machine", "tormel-ccw-0.1", "-m",
               fmt::format("{}M", kGuestMiB), "-smp", std::to_string(processors), "-nographic",
               "-S", "-qmp", fmt::format("unix:{},server=on,wait=off", qmp)}});
  TRY(WaitForMonitor(engine, qmp).Wrap("waiting for the engine"));
  return EngineResidentKiB(engine.pid());
}

// Debian's kernel at its shell, its processors idle.
Result<uint64_t> IdleLinux(const test::LinuxGuest& guest, unsigned processors) {
  test::RunningLinuxGuest engine(
      guest, {"-m", fmt::format("{}M", kGuestMiB), "-smp", std::to_string(processors)});
  try {
    engine.ReadUntil(test::kLinuxGuestMarker, kBootBudget);
  } catch (const std::runtime_error& failure) {
    return Errorf("booting: {}", failure.what());
  }
  // Time for the processors that came up last to settle into their wait.
  std::this_thread::sleep_for(5s);
  return EngineResidentKiB(engine.pid());
}

// The one-processor figure of each kind, measured first in this run.
std::map<std::string, uint64_t>& OneProcessorKiB() {
  static std::map<std::string, uint64_t> figures;
  return figures;
}

template <typename Measure>
void Report(benchmark::State& state, const std::string& kind, unsigned processors,
            Measure measure) {
  uint64_t kib = 0;
  for (auto _ : state) {
    const Result<uint64_t> measured = measure(processors);
    if (!measured.ok()) return state.SkipWithError(measured.error().message().c_str());
    kib = *measured;
  }
  state.counters["engine_MiB"] = kib / 1024.0;
  if (processors == 1) {
    OneProcessorKiB()[kind] = kib;
    return;
  }
  const auto one = OneProcessorKiB().find(kind);
  if (one == OneProcessorKiB().end()) return;
  const double per_processor = (static_cast<double>(kib) - one->second) / (processors - 1);
  state.counters["per_processor_KiB"] = per_processor;
  state.counters["one_processor_engine_KiB"] = one->second;
  state.counters["per_processor_of_one"] = per_processor / one->second;
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const unsigned processors : {1u, 64u, 248u}) {
    benchmark::RegisterBenchmark(fmt::format("memory/stopped/smp:{}", processors).c_str(),
                                 [processors](benchmark::State& state) {
                                   Report(state, "stopped", processors, StoppedEngine);
                                 })
        ->Iterations(1);
  }
  // Debian's kernel with more processors than 64 may stop making progress on a small host.
  for (const unsigned processors : {1u, 64u}) {
    benchmark::RegisterBenchmark(fmt::format("memory/linux_idle/smp:{}", processors).c_str(),
                                 [processors](benchmark::State& state) {
                                   const Result<test::LinuxGuest> guest = test::PrepareLinuxGuest();
                                   if (!guest.ok())
                                     return state.SkipWithError(guest.error().message().c_str());
                                   Report(state, "linux_idle", processors,
                                          [&](unsigned count) { return IdleLinux(*guest, count); });
                                 })
        ->Unit(benchmark::kSecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
}  // namespace tormel::engine
