// 4 KiB requests through the engines' drives, one at a time, each beside plain pread/pwrite on the
// same file in the same run (the ratio is plain time / drive time: 1 is as fast as plain I/O), and
// the sequential ones also beside `qemu-img bench` (queue depth 1) with the same size, count and
// cache mode. The asynchronous requests include their completion's trip through the main loop;
// the sync_ ratios are the synchronous calls that devices make from the main loop.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "engine/platform/big_lock.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/test_support.h"
#include "pkg/base/fd.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::block {
namespace {

// Measures one set of offsets by several routes: plain system calls, the drive's asynchronous
// path, its synchronous calls and, where the order is sequential, qemu-img as a separate process.
// Requests makes the images, hands the same offset list to the in-process routes and turns their
// times into ratios. The order matters, since the first pass through the drive is the one that may
// have to allocate, and the later passes find the blocks in place.
constexpr uint64_t kBlock = 4096;
constexpr uint64_t kCount = 16384;  // 64 MiB
// The offsets cover the image exactly: the last request starts at 16383 * 4096 = 67104768 and ends
// at 67108864.
constexpr uint64_t kSize = kBlock * kCount;

template <class Work>
double Seconds(Work work) {
  const auto start = Context::Clock::now();
  work();
  return std::chrono::duration<double>(Context::Clock::now() - start).count();
}

// Each block appears once in either order. The fixed seed gives the same shuffle on each call, so
// the random cases of separate runs visit the blocks alike.
std::vector<uint64_t> Offsets(bool random) {
  std::vector<uint64_t> offsets(kCount);
  for (uint64_t i = 0; i < kCount; ++i) offsets[i] = i * kBlock;
  if (random) std::shuffle(offsets.begin(), offsets.end(), std::mt19937_64(1));
  return offsets;
}

// The file must exist already. O_DIRECT needs the buffer, length and offset aligned, which a
// 4096-byte buffer at a 4096-byte boundary and multiples of kBlock provide.
double PlainSeconds(const std::string& path, bool direct, bool write,
                    const std::vector<uint64_t>& offsets) {
  const UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | (direct ? O_DIRECT : 0)));
  void* memory = std::aligned_alloc(kBlock, kBlock);
  // Filling the buffer also touches its page before the clock starts.
  std::memset(memory, 0x5a, kBlock);
  const double seconds = Seconds([&] {
    for (uint64_t offset : offsets) {
      const ssize_t done = write ? pwrite(fd.get(), memory, kBlock, offset)
                                 : pread(fd.get(), memory, kBlock, offset);
      // A short transfer counts as a failure, since it would make the plain time look better than
      // it is.
      if (done != static_cast<ssize_t>(kBlock)) throw std::runtime_error("plain I/O failed");
    }
  });
  std::free(memory);
  return seconds;
}

// Keeps one request in flight: submit it, turn the main loop until its completion has run, then go
// on to the next. A null thread means that no I/O thread is used.
double DriveSeconds(Drive& drive, IoThread* thread, bool write,
                    const std::vector<uint64_t>& offsets) {
  void* memory = std::aligned_alloc(kBlock, kBlock);
  std::memset(memory, 0x5a, kBlock);
  int completions = 0;
  BottomHalf done([&] { ++completions; });
  // One request object serves the whole pass, which works because it is changed only after its
  // previous completion has arrived.
  Request request{.op = write ? Request::Op::kWrite : Request::Op::kRead,
                  .buffer = {static_cast<uint8_t*>(memory), kBlock}};
  const double seconds = Seconds([&] {
    for (uint64_t offset : offsets) {
      request.offset = offset;
      // Taken before the submit, so that a completion counted during the call itself still ends
      // the wait.
      const int before = completions;
      drive.submit(request, thread, done);
      while (completions == before) main_loop_wait();
      // The result is looked at only after the completion; anything but 0 is an error.
      if (request.result != 0) throw std::runtime_error("drive I/O failed");
    }
  });
  std::free(memory);
  return seconds;
}

// The synchronous calls that a device makes from the main loop.
double SyncSeconds(Drive& drive, bool write, const std::vector<uint64_t>& offsets) {
  void* memory = std::aligned_alloc(kBlock, kBlock);
  std::memset(memory, 0x5a, kBlock);
  const std::span<uint8_t> buffer(static_cast<uint8_t*>(memory), kBlock);
  const double seconds = Seconds([&] {
    for (uint64_t offset : offsets) {
      if ((write ? drive.write(offset, buffer) : drive.read(offset, buffer)) != 0) {
        throw std::runtime_error("drive I/O failed");
      }
    }
  });
  std::free(memory);
  return seconds;
}

// The clock covers the whole process, so its start and the opening of the image are part of the
// figure. The step equals the request size, which gives the same adjacent blocks as the unshuffled
// offsets.
double QemuImgSeconds(const std::string& path, const char* format, bool direct, bool write) {
  std::vector<std::string> argv = {"qemu-img",
                                   "bench",
                                   "-q",
                                   "-d",
                                   "1",
                                   "-f",
                                   format,
                                   "-t",
                                   direct ? "none" : "writeback",
                                   "-c",
                                   std::to_string(kCount),
                                   "-s",
                                   std::to_string(kBlock),
                                   "-S",
                                   std::to_string(kBlock)};
  if (write) argv.push_back("-w");
  argv.push_back(path);
  return Seconds([&] { test::RunTool(argv); });
}

// range(0): qcow2; range(1): cache=none; range(2): an I/O thread; range(3): random offsets.
void Requests(benchmark::State& state) {
  const bool qcow2 = state.range(0), direct = state.range(1), threaded = state.range(2),
             random = state.range(3);
  // Held through the whole benchmark, as this thread turns the main loop itself in DriveSeconds.
  const BigLockGuard lock;
  const std::vector<uint64_t> offsets = Offsets(random);
  for (auto _ : state) {
    test::TempDir dir;
    const std::string raw = dir.Path("plain.img");
    // Full preallocation writes the file out beforehand, so the plain writes do not pay for
    // allocating it.
    test::RunTool({"qemu-img", "create", "-q", "-f", "raw", "-o", "preallocation=full", raw,
                   std::to_string(kSize)});
    // In the raw cases the drive works on the plain file itself, so even its first write goes to
    // allocated blocks.
    const std::string image = qcow2 ? dir.Path("image.qcow2") : raw;
    if (qcow2) {
      // Made without preallocation, so the first pass of writes has clusters to allocate.
      test::RunTool({"qemu-img", "create", "-q", "-f", "qcow2", image, std::to_string(kSize)});
    }
    const double plain_write = PlainSeconds(raw, direct, true, offsets);
    const double plain_read = PlainSeconds(raw, direct, false, offsets);
    double first = 0, overwrite = 0, read = 0, sync_write = 0, sync_read = 0;
    {
      // The thread is declared before the drive and is therefore destroyed after it.
      IoThread thread;
      Drive drive;
      // configure answers with a message, and an empty one means success.
      if (threaded && !configure(thread, {}).empty()) throw std::runtime_error("no I/O thread");
      const std::string failure = configure(drive, {{"file", image},
                                                    {"format", qcow2 ? "qcow2" : "raw"},
                                                    {"cache", direct ? "none" : "writeback"}});
      if (!failure.empty()) throw std::runtime_error(failure);
      IoThread* on = threaded ? &thread : nullptr;
      // This pass must come first: once it has run, the qcow2 clusters exist and the next one
      // measures overwriting alone.
      first = DriveSeconds(drive, on, true, offsets);
      overwrite = DriveSeconds(drive, on, true, offsets);
      read = DriveSeconds(drive, on, false, offsets);
      sync_write = SyncSeconds(drive, true, offsets);
      sync_read = SyncSeconds(drive, false, offsets);
    }
    // With 0.5 s for the plain writes and 2 s through the drive, the ratio is 0.25.
    state.counters["first_write_ratio"] = plain_write / first;
    state.counters["overwrite_ratio"] = plain_write / overwrite;
    state.counters["read_ratio"] = plain_read / read;
    state.counters["sync_overwrite_ratio"] = plain_write / sync_write;
    state.counters["sync_read_ratio"] = plain_read / sync_read;
    // qemu-img bench advances by a fixed step, so it has nothing to set beside shuffled offsets.
    if (!random) {
      const char* format = qcow2 ? "qcow2" : "raw";
      // Compared with the overwrite, not the first write, because the image is fully allocated by
      // now. The drive has gone out of scope, so the two do not hold the image at once.
      state.counters["qemu_img_write_ratio"] =
          QemuImgSeconds(image, format, direct, true) / overwrite;
      state.counters["qemu_img_read_ratio"] = QemuImgSeconds(image, format, direct, false) / read;
    }
  }
}

BENCHMARK(Requests)
    ->ArgNames({"qcow2", "direct", "iothread", "random"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tormel::engine::block
