// Sequential write and read of a 1 GiB virtio-blk disk by the Linux guest, with dd's direct I/O in
// 1 MiB blocks, beside the same dd on the host file in the same run. The drive bypasses the host's
// page cache too (cache=none), so both sides move every byte through the file. The guest's figures
// are timed on the host, between the lines the guest prints before and after each dd.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "pkg/base/file.h"
#include "test/engine/linux_guest.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kDiskMiB = 1024;
// Far beyond the guest's dd on a loaded machine; only a guest that hangs meets it.
constexpr Duration kBudget = 1200s;

double Seconds(Context::Clock::time_point from) {
  return std::chrono::duration<double>(Context::Clock::now() - from).count();
}

double MiBPerSecond(double seconds) { return static_cast<double>(kDiskMiB) / seconds; }

struct Figures {
  double write = 0;  // MiB/s
  double read = 0;
};

// The host's dd on the file itself.
Result<Figures> HostDd(const std::string& file) {
  const std::string count = fmt::format("count={}", kDiskMiB);
  Figures figures;
  auto start = Context::Clock::now();
  test::RunTool({"dd", "if=/dev/zero", "of=" + file, "bs=1M", count, "oflag=direct",
                 "conv=fsync,notrunc", "status=none"});
  figures.write = MiBPerSecond(Seconds(start));
  start = Context::Clock::now();
  test::RunTool({"dd", "if=" + file, "of=/dev/null", "bs=1M", count, "iflag=direct",
                 "status=none"});
  figures.read = MiBPerSecond(Seconds(start));
  return figures;
}

Result<Figures> GuestDd(const std::string& file) {
  const std::string script = fmt::format(
      "echo WRITE-START\n"
      "dd if=/dev/zero of=/dev/vda bs=1M count={0} oflag=direct conv=fsync 2>/dev/null\n"
      "echo WRITE-END\n"
      "echo READ-START\n"
      "dd if=/dev/vda of=/dev/null bs=1M count={0} iflag=direct 2>/dev/null\n"
      "echo READ-END\n"
      "poweroff -f\n",
      kDiskMiB);
  const test::LinuxGuest guest =
      TRY(test::PrepareLinuxGuest({.modules = {"virtio_blk"}, .init = script}));
  test::RunningLinuxGuest run(
      guest, {"-drive", fmt::format("if=none,id=drv-disk0,file={},format=raw,cache=none", file),
              "-device", "virtio-blk-ccw,drive=drv-disk0,devno=fe.0.0200"});
  Figures figures;
  try {
    run.ReadUntil("\nWRITE-START", kBudget);
    auto start = Context::Clock::now();
    run.ReadUntil("\nWRITE-END", kBudget);
    figures.write = MiBPerSecond(Seconds(start));
    run.ReadUntil("\nREAD-START", kBudget);
    start = Context::Clock::now();
    run.ReadUntil("\nREAD-END", kBudget);
    figures.read = MiBPerSecond(Seconds(start));
  } catch (const std::runtime_error& failure) {
    return Errorf("{}", failure.what());
  }
  TRY(run.Wait(60s));
  return figures;
}

void SequentialDd(benchmark::State& state) {
  const test::TempDir dir;
  const std::string file = dir.Path("disk.img");
  if (Status made = WriteFile(file, ""); !made.ok()) {
    return state.SkipWithError(made.error().message().c_str());
  }
  if (truncate(file.c_str(), static_cast<off_t>(kDiskMiB << 20)) != 0) {
    return state.SkipWithError("cannot size the disk file");
  }
  Figures host;
  Figures guest;
  for (auto _ : state) {
    // The host's dd first also leaves the file's blocks allocated for the guest's.
    const Result<Figures> on_host = HostDd(file);
    if (!on_host.ok()) return state.SkipWithError(on_host.error().message().c_str());
    const Result<Figures> in_guest = GuestDd(file);
    if (!in_guest.ok()) return state.SkipWithError(in_guest.error().message().c_str());
    host = *on_host;
    guest = *in_guest;
    state.SetIterationTime(kDiskMiB / guest.write + kDiskMiB / guest.read);
  }
  state.counters["host_write_MiBps"] = host.write;
  state.counters["host_read_MiBps"] = host.read;
  state.counters["guest_write_MiBps"] = guest.write;
  state.counters["guest_read_MiBps"] = guest.read;
  state.counters["write_ratio"] = guest.write / host.write;
  state.counters["read_ratio"] = guest.read / host.read;
}

[[maybe_unused]] const bool kRegistered = [] {
  benchmark::RegisterBenchmark("virtio_blk/sequential_dd_1GiB", SequentialDd)
      ->Unit(benchmark::kSecond)
      ->UseManualTime()
      ->Iterations(1);
  return true;
}();

}  // namespace
}  // namespace tormel::engine
