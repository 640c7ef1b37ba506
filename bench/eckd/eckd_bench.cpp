// A 100-cylinder ECKD volume read and then written track by track, one channel program per track
// (SEEK and READ RECORD ZERO, or SEEK and WRITE RECORD ZERO, whose write-back ends the program),
// beside plain pread/pwrite of the same tracks of the same file in the same run. The ratio is
// plain time / channel-program time: 1 is as fast as plain I/O.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "engine/hw/s390x/guest_harness.h"
#include "engine/hw/s390x/tormel_eckd_ckd.h"
#include "engine/platform/big_lock.h"
#include "engine/platform/byte_order.h"
#include "pkg/base/fd.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

// Sets up a volume file, times plain transfers over it, blanks it again and then lets a guest's
// channel programs go over the same tracks. TrackByTrack owns the file and the machine, and
// ProgramsSeconds plays the guest by writing control blocks into its storage and starting the
// subchannel. The subchannel has to be enabled before the first program, and the read pass has to
// precede the write pass.
constexpr uint32_t kCylinders = 100;
constexpr uint32_t kTracks = kCylinders * kCkdHeads;
constexpr uint64_t kVolumeSize = kCkdHeaderSize + uint64_t{kTracks} * kCkdTrackSize;

template <class Work>
double Seconds(Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Moves a whole track per call through the page cache. The write pass overwrites each track
// entirely, its record zero included.
double PlainSeconds(const std::string& path, bool write) {
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
  std::vector<uint8_t> track(kCkdTrackSize, 0x5a);
  return Seconds([&] {
    for (uint32_t t = 0; t < kTracks; ++t) {
      // Tracks lie back to back after the header, so track 0 starts at kCkdHeaderSize.
      const off_t at = static_cast<off_t>(kCkdHeaderSize + uint64_t{t} * kCkdTrackSize);
      const ssize_t done = write ? pwrite(fd.get(), track.data(), track.size(), at)
                                 : pread(fd.get(), track.data(), track.size(), at);
      if (done != static_cast<ssize_t>(track.size())) throw std::runtime_error("plain I/O failed");
    }
  });
}

// Lays out a format-1 CCW of eight bytes, big-endian as the guest's storage is: command, flags,
// count, data address.
void PutCCW(uint8_t* at, uint8_t cmd, uint8_t flags, uint16_t count, uint32_t cda) {
  at[0] = cmd;
  at[1] = flags;
  store_be<uint16_t>(at + 2, count);
  store_be<uint32_t>(at + 4, cda);
}

// One program per track; false when one does not end with channel end and device end.
double ProgramsSeconds(HarnessMachine& machine, Subchannel& sch, bool write) {
  GuestHarness& harness = machine.harness();
  // Fixed places in guest storage, none overlapping: ORB at 0x1000, CCWs at 0x2000, seek address
  // at 0x3000, record zero to write at 0x3100, record zero as read at 0x3200, interruption
  // response at 0x4000.
  uint8_t* storage = machine.machine().ram().data();
  // A program that fails throws, so a time that is returned covers all the tracks.
  return Seconds([&] {
    for (uint32_t t = 0; t < kTracks; ++t) {
      const uint32_t cylinder = t / kCkdHeads;
      uint8_t* seek = storage + 0x3000;
      std::memset(seek, 0, 16);
      // The seek address is six bytes: two zeros, the cylinder, the head. Track kCkdHeads, for
      // example, is head 0 of cylinder 1.
      store_be<uint16_t>(seek + 2, cc_of(cylinder));
      store_be<uint16_t>(seek + 4, hh_of(cylinder, t % kCkdHeads));
      uint8_t* r0 = storage + 0x3100;
      std::memset(r0, 0, 16);
      store_be<uint16_t>(r0, cc_of(cylinder));
      store_be<uint16_t>(r0 + 2, hh_of(cylinder, t % kCkdHeads));
      // The low byte of the big-endian data length in the count area. Eight bytes of count and
      // eight of zero data make the 16 that the write transfers.
      r0[7] = 8;
      // Command chaining carries the program on to the second CCW, which has no chaining flag and
      // so ends it.
      PutCCW(storage + 0x2000, 0x07, kChainCommand, 6, 0x3000);
      // A read of 8 bytes takes the count area alone, which is all that record zero has while its
      // data length is 0.
      PutCCW(storage + 0x2008, write ? 0x15 : 0x16, 0, write ? 16 : 8, write ? 0x3100 : 0x3200);
      store(storage + 0x1000, Orb{.ctrl0 = kOrbFormat1, .lpm = 0xFF, .cpa = 0x2000});
      // The conditions run in this order: start the program, wait for its interruption, then fetch
      // the status with TSCH, which also clears it so that the next SSCH is accepted. Byte 8 of
      // the response is the device status, and it must hold these two bits and no others.
      if (harness.css().ssch(sch.sch_id_word(), 0x1000).cc != 0 ||
          !harness.wait_io(10'000'000'000) || harness.css().tsch(sch.sch_id_word(), 0x4000).cc != 0 ||
          storage[0x4000 + 8] != (kChannelEnd | kDeviceEnd)) {
        throw std::runtime_error("a channel program failed");
      }
    }
  });
}

// range(0): an I/O thread; range(1): read-ahead.
void TrackByTrack(benchmark::State& state) {
  const bool threaded = state.range(0);
  const int64_t read_ahead = state.range(1);
  const BigLockGuard lock;
  for (auto _ : state) {
    test::TempDir dir;
    const std::string path = dir.Path("volume.ckd");
    {
      // Zeros are written out, not left as a hole, so the plain passes work on allocated blocks.
      const UniqueFd fd(open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
      std::vector<uint8_t> zeros(1 << 20);
      for (uint64_t done = 0; done < kVolumeSize; done += zeros.size()) {
        // The last part is shorter where the volume is no multiple of 1 MiB.
        const size_t part = std::min<uint64_t>(zeros.size(), kVolumeSize - done);
        if (pwrite(fd.get(), zeros.data(), part, static_cast<off_t>(done)) != static_cast<ssize_t>(part)) {
          throw std::runtime_error("cannot make the volume");
        }
      }
    }
    const double plain_read = PlainSeconds(path, false);
    const double plain_write = PlainSeconds(path, true);
    // The plain writes left data in the R0 counts; start from a blank volume again.
    {
      // Truncating drops the old data, and extending again gives a file that reads as zeros
      // throughout.
      const UniqueFd fd(open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC));
      if (ftruncate(fd.get(), static_cast<off_t>(kVolumeSize)) != 0) throw std::runtime_error("truncate");
    }
    std::vector<std::string> arguments = {
        "-machine", "tormel-ccw-0.1", "-m", "64M", "-drive",
        "if=none,id=d0,format=raw,file=" + path, "-device",
        fmt::format("tormel-eckd,drive=d0,devno=fe.0.0100,cylinders={},cache-tracks=64,"
                    "read-ahead={}{}",
                    kCylinders, read_ahead, threaded ? ",iothread=io0" : "")};
    // Goes in front, so that io0 is defined before the device that names it.
    if (threaded) arguments.insert(arguments.begin(), {"-object", "iothread,id=io0"});
    EngineError error;
    std::unique_ptr<HarnessMachine> machine = HarnessMachine::create(arguments, error);
    if (machine == nullptr) throw std::runtime_error(error.message());
    Subchannel& sch = *machine->harness().css().find(0, 0);
    if (machine->harness().css().stsch(sch.sch_id_word(), 0x5000).cc != 0) throw std::runtime_error("stsch");
    // Set directly in the subchannel in place of a guest's MSCH; SSCH does not start a program on
    // a subchannel that is not enabled.
    sch.schib.pmcw.flags |= kPmcwEnabled;
    // Reads come first, while the record zero counts are still zero. The writes give each one
    // eight data bytes, which the 8-byte read would not cover.
    const double read = ProgramsSeconds(*machine, sch, false);
    const double write = ProgramsSeconds(*machine, sch, true);
    state.counters["read_ratio"] = plain_read / read;
    state.counters["write_ratio"] = plain_write / write;
  }
}

// Four cases: with and without an I/O thread, each with a read-ahead of 1 and of 16.
BENCHMARK(TrackByTrack)
    ->ArgNames({"iothread", "read_ahead"})
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tormel::engine::s390x
