// Converts a 1 GiB volume in both directions, beside what gzip takes for the same bytes. The
// conversions' times include flushing to disk and reading the result back.

#include <benchmark/benchmark.h>

#include <random>

#include "pkg/base/file.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::ckd {
namespace {

using test::Must;

// Builds a synthetic volume, converts it to the compressed format and back, and times gzip on the
// same input. The expansion reads what the compression wrote, so their order is fixed.
constexpr uint32_t kTrackSize = 56832;
// The fewest tracks that reach 1 GiB: 18894 * 56832 = 1073783808 bytes, 41984 more than needed.
constexpr uint32_t kTracks = 18894;

// Full tracks of words from a small vocabulary, which shrink to about a third.
void WriteVolume(const std::string& path) {
  // The fixed seed gives the same volume on each run.
  std::mt19937 random(1);
  std::vector<std::string> words(4096);
  for (std::string& word : words) word = fmt::format("{:x} ", random() >> random() % 16);

  const UniqueFd file = Must(OpenFile(path, O_WRONLY | O_CREAT));
  // An image without tracks supplies what comes ahead of the first one.
  Must(WriteAll({}, file.get(), fixture::PlainImage({}, kTrackSize)));
  for (uint32_t number = 0; number < kTracks; ++number) {
    std::vector<std::string> records(2);
    // The inner draw limits the outer one, which favours the low words: an inner 9 leaves a choice
    // of the first ten. A word has at most nine characters, so a record ends between 27900 and
    // 27908 bytes.
    for (std::string& record : records) {
      while (record.size() < 27900) record += words[random() % (1 + random() % words.size())];
    }
    std::string track = fixture::Track(number, records);
    // Pads with zeros to the fixed track length. Two records take at most 55816 bytes, which
    // leaves 1016 for the rest of the track.
    track.resize(kTrackSize);
    Must(WriteAll({}, file.get(), track));
  }
}

template <class Work>
double Seconds(Work work) {
  const auto start = Context::Clock::now();
  work();
  return std::chrono::duration<double>(Context::Clock::now() - start).count();
}

double GzipSeconds(const std::string& level, const std::string& path) {
  return Seconds([&] {
    // With -c the output goes to standard output and the input stays for the next level.
    Must(Must(Process::Start(test::ToolCommand({"gzip", level, "-c", path}))).Wait());
  });
}

void Conversion(benchmark::State& state) {
  for (auto _ : state) {
    test::TempDir dir;
    const std::string plain = dir.Path("plain"), compressed = dir.Path("compressed");
    WriteVolume(plain);
    const double compress = Seconds([&] { Must(Convert(plain, compressed, kFormatCompressed)); });
    const double expand =
        Seconds([&] { Must(Convert(compressed, dir.Path("again"), kFormatPlain)); });
    const double gzip_fast = GzipSeconds("-1", plain), gzip_default = GzipSeconds("-6", plain);

    // Both rates are in uncompressed bytes, so they can be compared with each other.
    const double mebibytes = Must(ReadInfo(plain)).PlainBytes / double(1 << 20);
    state.counters = {
        {"to_cckd_s", compress},
        {"to_cckd_MiB/s", mebibytes / compress},
        {"to_ckd_s", expand},
        {"to_ckd_MiB/s", mebibytes / expand},
        {"gzip-1_s", gzip_fast},
        {"gzip-6_s", gzip_default},
        {"to_cckd/gzip-1", compress / gzip_fast},
        {"to_cckd/gzip-6", compress / gzip_default},
    };
  }
}
BENCHMARK(Conversion)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tormel::ckd
