// Sends a 1 GiB image to the daemon's upload endpoint with curl, over loopback, beside cp of the
// same file onto the same file system followed by a flush of the copy, as the upload flushes its
// file. The ratio is what receiving through the API costs over copying the file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "test/api/api_node.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::api {
namespace {

using test::Must;

constexpr size_t kImageBytes = size_t(1) << 30;

template <class Work>
double Seconds(Work work) {
  const auto start = Context::Clock::now();
  work();
  return std::chrono::duration<double>(Context::Clock::now() - start).count();
}

// Random bytes that no file system compresses or deduplicates, behind a CKD magic.
std::string WriteImage(const std::string& path) {
  std::string block(1 << 20, '\0');
  std::mt19937_64 random(1);
  const UniqueFd out = Must(OpenFile(path, O_WRONLY | O_CREAT | O_EXCL));
  for (size_t written = 0; written < kImageBytes; written += block.size()) {
    for (size_t at = 0; at + 8 <= block.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(&block[at], &word, 8);
    }
    if (written == 0) block.replace(0, 8, "CKD_P370");
    Must(WriteAll({}, out.get(), block));
  }
  return path;
}

void UploadThroughTheAPI(benchmark::State& state) {
  for (auto _ : state) {
    APINode node;
    Must(MakeDirs(node.dir.Path("pool")));
    const std::string url = node.Serve();
    const std::string source = WriteImage(node.dir.Path("source.ckd"));

    const double copy = Seconds([&] {
      test::RunTool({"cp", source, node.dir.Path("pool/copy.ckd")});
      test::RunTool({"sync", node.dir.Path("pool/copy.ckd")});
    });
    std::string status;
    const double upload = Seconds([&] {
      // -T streams the file and declares its length, where --data-binary would read it whole
      // into memory first.
      status = test::RunTool({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-X", "POST",
                              "-H", "Content-Type: application/octet-stream", "-T", source,
                              fmt::format("{}/api/v1/nodes/{}/images?pool=default&name=upload.ckd",
                                          url, node.node.ID)});
    });
    if (status != "201") state.SkipWithError(("the upload answered " + status).c_str());
    state.counters = {
        {"upload_s", upload},
        {"cp_s", copy},
        {"upload/cp", upload / copy},
        {"upload_MiB/s", double(kImageBytes >> 20) / upload},
    };
  }
}
BENCHMARK(UploadThroughTheAPI)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tormel::api
