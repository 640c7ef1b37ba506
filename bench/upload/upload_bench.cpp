// Receives a 256 MiB image through UploadImage, beside a plain copy of the same bytes into the
// same directory that flushes its file the same way. Both read the bytes from a file in pieces of
// 64 KiB, as a network body would arrive.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "internal/runtime/manager.h"
#include "internal/store/open.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/domain/fixtures.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using test::Must;

// A multiple of 8, so the loop that fills the image in 8-byte words leaves no tail unwritten.
constexpr size_t kImageBytes = 256 << 20;
constexpr size_t kPiece = 64 << 10;

template <class Work>
double Seconds(Work work) {
  const auto start = Context::Clock::now();
  work();
  return std::chrono::duration<double>(Context::Clock::now() - start).count();
}

// The descriptor is borrowed, so it must stay open for as long as the reader is used. Its file
// offset is the only position kept, which makes the reader good for one pass; at the end of the
// file read gives 0 and so does the reader.
BodyReader ReaderOf(int fd) {
  return [fd](std::span<char> buffer) -> Result<size_t> {
    // The cap holds even when the caller offers a larger buffer: a 1 MiB span still receives at
    // most 64 KiB per call.
    const ssize_t got = read(fd, buffer.data(), std::min(buffer.size(), kPiece));
    if (got < 0) return SystemError("read");
    return size_t(got);
  };
}

// The target must not exist yet, because O_EXCL makes the open fail otherwise.
void PlainCopy(const std::string& from, const std::string& to) {
  const UniqueFd in = Must(OpenFile(from, O_RDONLY));
  const UniqueFd out = Must(OpenFile(to, O_WRONLY | O_CREAT | O_EXCL));
  std::vector<char> buffer(kPiece);
  for (;;) {
    const ssize_t got = read(in.get(), buffer.data(), buffer.size());
    if (got <= 0) break;
    Must(WriteAll({}, out.get(), std::string_view(buffer.data(), size_t(got))));
  }
  // The flush falls inside the timed call, so the copy's figure includes the wait for storage and
  // not just the writes into the page cache.
  if (fsync(out.get()) != 0) Must<void>(SystemError("fsync", to));
}

void Upload(benchmark::State& state) {
  for (auto _ : state) {
    test::TempDir dir;
    Must(MakeDirs(dir.Path("pool")));
    std::string image(kImageBytes, '\0');
    // The fixed seed gives the same image on every run.
    std::mt19937_64 random(1);
    for (size_t at = 0; at + 8 <= image.size(); at += 8) {
      const uint64_t word = random();
      std::memcpy(&image[at], &word, 8);
    }
    // Eight characters replace eight bytes, so the image keeps its exact length, which is later
    // passed as the size of the upload.
    image.replace(0, 8, "CKD_P370");
    const std::string source = dir.Write("source", image);
    // Releases the 256 MiB string before anything is timed; from here on the bytes come from the
    // source file.
    image = {};

    const Context ctx;
    const std::unique_ptr<store::Database> database = Must(store::Open(ctx, dir.Path("state.db")));
    const Stores stores = Stores::Over(*database);
    domain::Node node = test::ValidNode(dir.Path("pool"));
    Must(stores.nodes.PutNode(ctx, node));
    const std::unique_ptr<Manager> manager =
        Must(NewManager(stores, {.StateDir = dir.Path("state"), .Binary = "/usr/bin/engine"}));

    const double copy = Seconds([&] { PlainCopy(source, dir.Path("pool/copy")); });
    const UniqueFd body = Must(OpenFile(source, O_RDONLY));
    const double upload = Seconds([&] {
      Must(manager->UploadImage(ctx, "bench", node.ID, "default", "volume.ckd",
                                int64_t(kImageBytes), ReaderOf(body.get())));
    });
    // The ratio is the figure to compare between machines: an upload of 3 s beside a copy of 2 s
    // gives 1.5.
    state.counters = {
        {"upload_s", upload},
        {"copy_s", copy},
        {"upload/copy", upload / copy},
    };
  }
}
BENCHMARK(Upload)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tormel::runtime
