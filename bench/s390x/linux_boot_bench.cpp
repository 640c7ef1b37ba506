// How long Debian's s390x kernel takes to boot on the z/Architecture engine: the seconds from the
// engine's start to the marker that the RAM disk's /init prints, and the guest instructions the
// engine counted to it. Beside them, in the same run, the MIPS of the daemon's processor rating
// program on the same engine, so that a boot figure can be told apart from a slow machine: the
// boot's own MIPS divided by the rating's shows how far the kernel's mix of instructions, its
// interruptions and its I/O are from the rating's plain loop.

#include <benchmark/benchmark.h>
#include <chrono>
#include <string>

#include "internal/qmp/client.h"
#include "internal/qmp/operations.h"
#include "internal/runtime/rating.h"
#include "test/engine/linux_guest.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

using namespace std::chrono_literals;

// Far beyond a boot on a loaded machine; only a guest that hangs meets it.
constexpr Duration kBootBudget = 600s;

Result<uint64_t> CountInstructions(const Context& ctx, const std::string& socket) {
  std::unique_ptr<qmp::Monitor> monitor = TRY(qmp::UnixDialer(10s).Dial(ctx, socket));
  uint64_t total = 0;
  for (const qmp::ProcessorInstructions& processor : TRY(qmp::Instructions(ctx, *monitor))) {
    total += processor.Instructions;
  }
  monitor->Close();
  return total;
}

struct Boot {
  double seconds;
  uint64_t instructions;
};

// One processor, as the rating has, on the VT220 console.
Result<Boot> BootToMarker(const test::LinuxGuest& guest) {
  const test::TempDir dir;
  const std::string qmp = dir.Path("qmp");
  const auto start = Context::Clock::now();
  test::RunningLinuxGuest engine(
      guest, {"-smp", "1", "-qmp", fmt::format("unix:{},server=on,wait=off", qmp)});
  try {
    engine.ReadUntil(test::kLinuxGuestMarker, kBootBudget);
  } catch (const std::runtime_error& failure) {
    return Errorf("booting: {}", failure.what());
  }
  const double seconds = std::chrono::duration<double>(Context::Clock::now() - start).count();
  // The guest runs on while the monitor answers: a few milliseconds of its shell's start.
  const uint64_t instructions = TRY(CountInstructions(Context().WithTimeout(60s), qmp));
  return Boot{seconds, instructions};
}

void BootLinux(benchmark::State& state) {
  const Result<test::LinuxGuest> guest = test::PrepareLinuxGuest();
  if (!guest.ok()) return state.SkipWithError(guest.error().message().c_str());
  const Result<double> rating = runtime::MeasureRating(
      Context().WithTimeout(60s),
      runtime::RatingSettings{.Engine = test::BuiltProgram("tormel-system-s390x")});
  if (!rating.ok()) return state.SkipWithError(rating.error().message().c_str());

  Boot boot{};
  for (auto _ : state) {
    const Result<Boot> booted = BootToMarker(*guest);
    if (!booted.ok()) return state.SkipWithError(booted.error().message().c_str());
    boot = *booted;
    state.SetIterationTime(boot.seconds);
  }
  const double boot_mips = static_cast<double>(boot.instructions) / boot.seconds / 1e6;
  state.counters["seconds_to_marker"] = boot.seconds;
  state.counters["guest_instructions"] = static_cast<double>(boot.instructions);
  state.counters["boot_MIPS"] = boot_mips;
  state.counters["rating_MIPS"] = *rating;
  state.counters["boot_per_rating"] = boot_mips / *rating;
}

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("linux/boot_to_marker", BootLinux)
      ->Unit(benchmark::kSecond)
      ->UseManualTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace tormel::engine
