// DASD track reads through s370-dasd: every track of a 3390 volume of 100 cylinders, read with
// multi-track READ COUNT, KEY AND DATA chains, from the plain image and from its compressed form,
// cold (a new drive) and warm (a second pass). Each is printed as MB/s beside pread of the same
// track regions and beside zlib inflating the stored tracks alone, all in the same run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <random>

#include "engine/hw/s370x/channel_rig.h"
#include "engine/hw/s370x/s370_dasd.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s370x {
namespace {

using test::Must;

constexpr uint32_t kHeads = 15;
constexpr uint32_t kTrackSize = 56832;
constexpr uint32_t kCylinders = 100;
constexpr uint32_t kTracks = kHeads * kCylinders;
constexpr uint32_t kRecordsPerTrack = 2;
constexpr uint16_t kRecordLength = 27000;
constexpr uint32_t kProgram = 0x1000;
constexpr uint32_t kBuffer = 0x10000;

template <class Work>
double Seconds(Work work) {
  const auto start = Context::Clock::now();
  work();
  return std::chrono::duration<double>(Context::Clock::now() - start).count();
}

std::string HalfWord(uint32_t value) { return {char(value >> 8), char(value)}; }

// Two records of words from a small vocabulary on every track; they shrink to about a third.
std::string TrackOf(uint32_t number, std::mt19937& random, const std::vector<std::string>& words) {
  const std::string address = HalfWord(number / kHeads) + HalfWord(number % kHeads);
  std::string track = '\0' + address + address + std::string("\0\0\0\x08", 4) + std::string(8, 0);
  for (uint32_t record = 1; record <= kRecordsPerTrack; ++record) {
    std::string data;
    while (data.size() < kRecordLength) data += words[random() % words.size()];
    data.resize(kRecordLength);
    track += address + char(record) + '\0' + HalfWord(kRecordLength) + data;
  }
  track += std::string(8, '\xff');
  track.resize(kTrackSize);
  return track;
}

struct Volume {
  std::string plain;
  std::string compressed;
  std::vector<std::vector<uint8_t>> deflated;  // each track's used bytes, deflated
};

Volume MakeVolume(const test::TempDir& dir) {
  std::mt19937 random(1);
  std::vector<std::string> words(2048);
  for (std::string& word : words) word = fmt::format("{:x} ", random() >> random() % 16);
  Volume volume{.plain = dir.Path("plain.ckd"), .compressed = dir.Path("volume.cckd")};
  std::string header = ckd::fixture::PlainImage({}, kTrackSize);
  ckd::fixture::PutNumber(header, 8, kHeads, 4);
  const UniqueFd file = Must(OpenFile(volume.plain, O_WRONLY | O_CREAT));
  Must(WriteAll({}, file.get(), header));
  for (uint32_t number = 0; number < kTracks; ++number) {
    const std::string track = TrackOf(number, random, words);
    Must(WriteAll({}, file.get(), track));
    uLongf length = compressBound(track.size());
    std::vector<uint8_t>& packed = volume.deflated.emplace_back(length);
    compress(packed.data(), &length, reinterpret_cast<const Bytef*>(track.data()), track.size());
    packed.resize(length);
  }
  Must(ckd::Convert(volume.plain, volume.compressed, ckd::kFormatCompressed));
  return volume;
}

// A channel with one DASD at 00c on the volume, driven as START I/O drives it.
class Rig {
 public:
  Rig(const std::string& path, const std::string& format) {
    objects_.add(drive_, "d");
    objects_.add(dasd_);
    dasd_.set_machine(board_);
    must(engine::configure(drive_, {{"file", path}, {"format", format}}));
    must(engine::configure(dasd_, {{"devaddr", "0x00c"}, {"drive", "d"}}));
    // Per cylinder: a seek, then a multi-track READ COUNT, KEY AND DATA for each record.
    std::string ccws = fmt::format("07{:06X} 4000 0006 ", kProgram - 8);
    for (uint32_t i = 0; i < kHeads * kRecordsPerTrack; ++i) {
      ccws += fmt::format("9E{:06X} {:02X}00 {:04X} ", kBuffer,
                          i + 1 < kHeads * kRecordsPerTrack ? 0x60 : 0x20, 8 + kRecordLength);
    }
    machine_.write_hex(kProgram, ccws);
  }

  void read_volume() {
    for (uint32_t cylinder = 0; cylinder < kCylinders; ++cylinder) {
      machine_.write_hex(kProgram - 8, fmt::format("0000{:04X}0000", cylinder));
      channel_.start_io(0x00c, kProgram, false);
      const IoResult result = channel_.test_io(0x00c, false);
      if (!result.csw || ((*result.csw >> 24) & 0xFF) != 0x0C) {
        throw std::runtime_error(fmt::format("cylinder {} did not read", cylinder));
      }
    }
  }

 private:
  static void must(const std::string& failure) {
    if (!failure.empty()) throw std::runtime_error(failure);
  }

  const BigLockGuard guard_;
  TestMachine machine_{{.storage_size = 1 << 20}};
  S370Channel channel_{machine_.env};
  RigMachine board_{channel_};
  ObjectContainer objects_;
  block::Drive drive_;
  S370Dasd dasd_;
};

double PreadSeconds(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::vector<uint8_t> track(kTrackSize);
  return Seconds([&] {
    for (uint32_t number = 0; number < kTracks; ++number) {
      if (pread(fd.get(), track.data(), kTrackSize, 512 + uint64_t{number} * kTrackSize) !=
          kTrackSize) {
        throw std::runtime_error("pread failed");
      }
    }
  });
}

double InflateSeconds(const Volume& volume) {
  std::vector<uint8_t> track(kTrackSize);
  return Seconds([&] {
    for (const std::vector<uint8_t>& packed : volume.deflated) {
      uLongf length = track.size();
      uncompress(track.data(), &length, packed.data(), packed.size());
    }
  });
}

void TrackReads(benchmark::State& state) {
  const test::TempDir dir;
  const Volume volume = MakeVolume(dir);
  constexpr double kMegabytes = double{kTracks} * kTrackSize / 1e6;
  for (auto _ : state) {
    for (const auto& [name, path, format] : {std::tuple{"plain", volume.plain, "raw"},
                                             std::tuple{"cckd", volume.compressed, "cckd"}}) {
      Rig rig(path, format);
      const double cold = Seconds([&] { rig.read_volume(); });
      const double warm = Seconds([&] { rig.read_volume(); });
      state.counters[fmt::format("{}_cold_MBps", name)] = kMegabytes / cold;
      state.counters[fmt::format("{}_warm_MBps", name)] = kMegabytes / warm;
    }
    state.counters["pread_MBps"] = kMegabytes / PreadSeconds(volume.plain);
    state.counters["zlib_inflate_MBps"] = kMegabytes / InflateSeconds(volume);
  }
}

BENCHMARK(TrackReads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tormel::engine::s370x
