/*
 * Tests images and drives against real files, with qemu-img as an independent judge of the qcow2
 * results. The central method is to apply the same operations to an image and to an in-memory
 * `Model`, then compare the two, both through the open image and after reopening it. Other tests
 * cover refused qcow2 features, cache modes, writer locking, a writer killed in mid-stream,
 * request checks and growth of the refcount table. Writable images are closed, usually by ending a
 * scope, before they are opened for writing again, since the writer lock would refuse the second
 * open.
 */
#include "engine/platform/block/image.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <random>
#include <thread>

#include "engine/platform/big_lock.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/test_support.h"
#include "pkg/base/fd.h"
#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/ckd/qcow2.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::block {
namespace {

using test::Must;
using test::RunTool;
using test::TempDir;
using ::testing::HasSubstr;

// Images of 3 GiB reach past 2^31 bytes, so the tests cover offsets that do not fit in a signed
// 32-bit integer.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kSize = 3 * kGiB;

using Bytes = std::vector<uint8_t>;

// What an image should hold: zeros but for the pages written.
class Model {
 public:
  // The unit of the model's bookkeeping, independent of the cluster size of the image under test.
  static constexpr uint64_t kPage = 4096;

  // Splits the bytes at page boundaries: 200 bytes at offset 4000 put 96 at the end of page 0 and
  // 104 at the start of page 1.
  void write(uint64_t offset, std::span<const uint8_t> bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const uint64_t at = offset + done;
      const size_t piece = std::min<size_t>(kPage - at % kPage, bytes.size() - done);
      Bytes& found = pages_[at / kPage];
      // A page touched for the first time is filled with zeros here; one that already exists keeps
      // its content.
      found.resize(kPage);
      std::copy_n(&bytes[done], piece, &found[at % kPage]);
      done += piece;
    }
  }
  // Zeroed pages are stored like written ones, so `expect_holds` later checks them too.
  void zero(uint64_t offset, uint64_t length) {
    const Bytes zeros(length);
    write(offset, zeros);
  }
  Bytes read(uint64_t offset, size_t length) const {
    Bytes bytes(length);
    for (size_t done = 0; done < length;) {
      const uint64_t at = offset + done;
      const size_t piece = std::min<size_t>(kPage - at % kPage, length - done);
      const auto found = pages_.find(at / kPage);
      // A page that was never written has no entry, and its part of `bytes` stays zero.
      if (found != pages_.end()) std::copy_n(&found->second[at % kPage], piece, &bytes[done]);
      done += piece;
    }
    return bytes;
  }
  const std::map<uint64_t, Bytes>& pages() const { return pages_; }

 private:
  std::map<uint64_t, Bytes> pages_;
};

// Throws instead of asserting, because the fatal assertions of GoogleTest work only in functions
// that return void. The message of the failed open thus ends the test.
std::unique_ptr<Image> must_open(const std::string& path, OpenOptions options = {}) {
  EngineError error;
  std::unique_ptr<Image> image = open_image(path, options, error);
  if (image == nullptr) throw std::runtime_error(error.message());
  return image;
}

// Every page the model holds reads back, and so do a few it does not.
void expect_holds(Image& image, const Model& model) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  for (const auto& [page, bytes] : model.pages()) {
    Bytes got(Model::kPage);
    ASSERT_EQ(image.read(page * Model::kPage, got), 0);
    ASSERT_EQ(got, bytes) << "page " << page;
  }
  // The first page, the one just below 2 GiB and the last are compared whether or not the model
  // has them. For pages it lacks, the expected content is zeros.
  for (uint64_t offset : {uint64_t{0}, 2 * kGiB - 4096, kSize - 4096}) {
    Bytes got(4096);
    ASSERT_EQ(image.read(offset, got), 0);
    ASSERT_EQ(got, model.read(offset, 4096)) << offset;
  }
}

// Compares a raw file with the model by walking its data extents; holes read as zeros.
void expect_raw_file_holds(const std::string& path, const Model& model) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  // First every page of the model is compared. This also catches a page that was lost to a hole,
  // since it would read as zeros.
  for (const auto& [page, bytes] : model.pages()) {
    Bytes got(Model::kPage);
    ASSERT_EQ(pread(fd.get(), got.data(), got.size(), page * Model::kPage), Model::kPage);
    ASSERT_EQ(got, bytes) << "page " << page;
  }
  // Then comes the other direction: data that the model knows nothing of must be zeros. SEEK_DATA
  // fails once no data is left, which ends the loop, and the end of the file counts as a hole, so
  // SEEK_HOLE finds an end for each extent.
  for (off_t at = 0; (at = lseek(fd.get(), at, SEEK_DATA)) >= 0;) {
    const off_t end = lseek(fd.get(), at, SEEK_HOLE);
    for (; at < end; at += Model::kPage) {
      Bytes got(Model::kPage);
      // A short read is accepted, because the unread part of `got` is already zero.
      ASSERT_GE(pread(fd.get(), got.data(), got.size(), at), 0);
      if (!model.pages().contains(at / Model::kPage)) {
        ASSERT_EQ(got, Bytes(Model::kPage)) << "page " << at / Model::kPage;
      }
    }
  }
}

// Runs seeded reads, writes and zeroings, from 1 byte to 3 clusters long, many of them around
// 2 GiB, through a drive with or without an I/O thread.
class Workload {
 public:
  Workload(uint32_t seed, uint64_t cluster) : random_(seed), cluster_(cluster) {}

  // Submits one request at a time and waits for it, so the model and the drive see the same order.
  // The same seed, cluster size and step count repeat the same requests.
  void run(Drive& drive, IoThread* thread, Model& model, int steps) {
    BottomHalf done([this] { ++completions_; });
    for (int step = 0; step < steps; ++step) {
      const uint64_t length = std::uniform_int_distribution<uint64_t>(1, 3 * cluster_)(random_);
      uint64_t offset = std::uniform_int_distribution<uint64_t>(0, kSize - length)(random_);
      // Every third step moves the offset to within four clusters of 2 GiB. With 64 KiB clusters
      // that is 256 KiB to either side; the clamp keeps the request inside the image.
      if (step % 3 == 0) {
        offset = std::clamp<uint64_t>(
            2 * kGiB + std::uniform_int_distribution<int64_t>(-4 * cluster_, 4 * cluster_)(random_),
            0, kSize - length);
      }
      // Of the ten values, 0 to 4 write, 5 zeroes and 6 to 9 read.
      const int kind = std::uniform_int_distribution<int>(0, 9)(random_);
      Bytes bytes(length);
      Request request{.offset = offset, .buffer = bytes, .length = length};
      if (kind < 5) {
        // Setting the low bit keeps each written byte from being zero, so lost data cannot pass
        // for an unwritten range.
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_() | 1);
        request.op = Request::Op::kWrite;
        model.write(offset, bytes);
      } else if (kind < 6) {
        request.op = Request::Op::kZero;
        model.zero(offset, length);
      } else {
        request.op = Request::Op::kRead;
      }
      // Taken before the submit, so a completion that arrives early is still noticed. `request`
      // and `bytes` live on this stack frame, and the wait below keeps them alive until the drive
      // is done with them.
      const int before = completions_;
      drive.submit(request, thread, done);
      while (completions_ == before) main_loop_wait();
      ASSERT_EQ(request.result, 0) << "step " << step;
      if (request.op == Request::Op::kRead) {
        ASSERT_EQ(bytes, model.read(offset, length)) << "step " << step;
      }
    }
  }

 private:
  std::mt19937_64 random_;
  const uint64_t cluster_;
  int completions_ = 0;
};

// `drive` is declared after `thread` and is therefore destroyed first, while the thread object
// still exists. Without `with_thread` the thread is left unconfigured.
struct DriveHolder {
  DriveHolder(const std::string& path, const std::string& format, bool with_thread) {
    if (with_thread) {
      EXPECT_EQ(configure(thread, {}), "");
    }
    EXPECT_EQ(configure(drive, {{"file", path}, {"format", format}}), "");
  }
  IoThread thread;
  Drive drive;
};

// Empty when qemu-img finds the image sound; leaked clusters are allowed when `leaks_allowed`.
std::string qcow2_check(const std::string& target, bool leaks_allowed = false) {
  const CommandOutput output =
      Must(RunCommand(test::Patiently(), test::ToolCommand({"qemu-img", "check", target})));
  const int code = output.status.code;
  // Exit code 3 means that qemu-img found leaked clusters but no corruption.
  if (code == 0 || (leaks_allowed && code == 3)) return "";
  return fmt::format("qemu-img check: {}\n{}{}", output.status.ToString(), output.out, output.err);
}

// Reads the range in a single request, so one read crosses many clusters or tracks.
void expect_holds_within(Image& image, const Model& model, uint64_t length) {
  Bytes all(length);
  ASSERT_EQ(image.read(0, all), 0);
  ASSERT_TRUE(all == model.read(0, length));
}

class ImageTest : public ::testing::Test {
 protected:
  // Declared first, so the lock is taken before the directory is made and released after it is
  // gone.
  const BigLockGuard lock_;
  TempDir dir_;
};

// Four kinds of image, each with and without an I/O thread, make eight rounds. Each round has its
// own seed, which also names its files. The result is checked by reopening the image and, for
// qcow2, by qemu-img's own check and conversion.
TEST_F(ImageTest, RandomRequestsMatchAModelAndSurviveReopening) {
  struct Case {
    const char* name;
    const char* format;
    uint64_t cluster;
    bool backing;
  };
  // Small clusters make the refcounts outgrow their first block within a few hundred writes.
  const Case cases[] = {
      {"raw", "raw", 65536, false},
      {"qcow2", "qcow2", 65536, false},
      {"qcow2 of 512-byte clusters", "qcow2", 512, false},
      {"qcow2 over a raw backing file", "qcow2", 4096, true},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    for (const bool with_thread : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {} I/O thread", c.name, with_thread ? "an" : "no"));
      const std::string path = dir_.Path(fmt::format("image{}", seed));
      Model model;
      if (std::string_view(c.format) == "raw") {
        Must(WriteFile(path, ""));
        // Extending an empty file gives 3 GiB that read as zeros without being written out.
        ASSERT_EQ(truncate(path.c_str(), kSize), 0);
      } else if (!c.backing) {
        RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-o",
                 fmt::format("cluster_size={}", c.cluster), path, std::to_string(kSize)});
      } else {
        const std::string base = path + ".base";
        Must(WriteFile(base, ""));
        ASSERT_EQ(truncate(base.c_str(), kSize - 65536), 0);  // shorter than the overlay
        {
          std::unique_ptr<Image> raw = must_open(base, {.format = "raw"});
          std::mt19937 fill(seed);
          // The second range crosses 2 GiB, from 6000 bytes below to 3000 above. The third is cut
          // at the end of the base: it starts 70000 bytes before the overlay's end and the base
          // stops 65536 before it, so 4464 bytes are written.
          for (uint64_t at : {uint64_t{0}, 2 * kGiB - 6000, kSize - 70000}) {
            Bytes bytes(9000);
            for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(fill() | 1);
            const uint64_t length = std::min<uint64_t>(bytes.size(), kSize - 65536 - at);
            ASSERT_EQ(raw->write(at, std::span(bytes).first(length)), 0);
            // The overlay starts out showing the base's content, so the model gets it before the
            // workload runs.
            model.write(at, std::span(bytes).first(length));
          }
        }
        RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-o",
                 fmt::format("cluster_size={}", c.cluster), "-b", base, "-F", "raw", path,
                 std::to_string(kSize)});
      }
      {
        // The scope closes the drive before the image is opened for writing again below.
        DriveHolder holder(path, c.format, with_thread);
        Workload(seed, c.cluster)
            .run(holder.drive, with_thread ? &holder.thread : nullptr, model, 300);
        ASSERT_EQ(holder.drive.flush(), 0);
      }
      expect_holds(*must_open(path, {.format = c.format}), model);
      if (std::string_view(c.format) == "qcow2") {
        EXPECT_EQ(qcow2_check(path), "");
        const std::string converted = path + ".raw";
        // The conversion reads the image with qemu's code, backing file included, so a mistake
        // that our reader and writer share would still show.
        RunTool({"qemu-img", "convert", "-O", "raw", path, converted});
        expect_raw_file_holds(converted, model);
        std::filesystem::remove(converted);
      }
      std::filesystem::remove(path);
      ++seed;
    }
  }
}

// Writes must land in the qcow2 overlay while the compressed base stays byte for byte the same.
// The expected content comes from reading the base through its own driver.
TEST_F(ImageTest, AnOverlayOverACompressedVolumeKeepsTheWrites) {
  namespace fixture = ckd::fixture;
  fixture::CompressedImage volume{.cylinders = 40};
  // Only every third track is stored, 0 to 78, which makes 27 of the 80.
  for (uint32_t track = 0; track < 80; track += 3) {
    volume.images[track] = fixture::StoredImage(fixture::Track(track, {"track"}), track % 3);
  }
  const std::string base = dir_.Write("vol.cckd", volume.Build());
  const std::string overlay = dir_.Path("vol.cckd.es1.qcow2");
  // The uncompressed length: 512 bytes ahead of 80 tracks of fixed size.
  const uint64_t plain = 512 + 80 * fixture::kTrackSize;
  Must(ckd::CreateOverlay(overlay, base, "cckd", plain));
  const std::string before = Must(ReadFile(base));

  Model model;
  {
    // No format is given, so this open also relies on probing to recognise the volume.
    std::unique_ptr<Image> volume_image = must_open(base);
    Bytes all(plain);
    ASSERT_EQ(volume_image->read(0, all), 0);
    model.write(0, all);
  }
  {
    std::unique_ptr<Image> image = must_open(overlay, {.format = "qcow2"});
    EXPECT_EQ(image->length(), plain);
    expect_holds_within(*image, model, plain);
    const Bytes record(300, 0xc4);
    // One write starts shortly after the first 512 bytes, one ends exactly at the image's end, and
    // one falls in between.
    for (uint64_t at : {uint64_t{600}, plain - 300, uint64_t{20000}}) {
      ASSERT_EQ(image->write(at, record), 0);
      model.write(at, record);
    }
  }
  expect_holds_within(*must_open(overlay, {.format = "qcow2"}), model, plain);
  EXPECT_EQ(Must(ReadFile(base)), before);
  // With `backing` set to null, qemu-img checks the overlay alone and does not open the cckd base.
  const std::string json = fmt::format(
      R"(json:{{"driver":"qcow2","file":{{"driver":"file","filename":"{}"}},"backing":null}})",
      overlay);
  EXPECT_EQ(qcow2_check(json), "");
}

// Each image is made by qemu-img with one feature that the driver does not handle. The open must
// fail with a message that names the feature, for reading as well as for writing.
TEST_F(ImageTest, Qcow2FeaturesThatAreNotKeptAreRefusedByName) {
  const std::string plain = dir_.Path("plain.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", plain, "1M"});
  {
    // Something to compress.
    std::unique_ptr<Image> image = must_open(plain, {.format = "qcow2"});
    const Bytes text(65536, 'x');
    ASSERT_EQ(image->write(0, text), 0);
  }
  const std::string compressed = dir_.Path("compressed.qcow2");
  RunTool({"qemu-img", "convert", "-c", "-O", "qcow2", plain, compressed});
  const std::string snapshot = dir_.Path("snapshot.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", snapshot, "1M"});
  RunTool({"qemu-img", "snapshot", "-c", "first", snapshot});
  const std::string extended = dir_.Path("extended.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "extended_l2=on", extended, "1M"});
  const std::string external = dir_.Path("external.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-o",
           "data_file=" + dir_.Path("external.data"), external, "1M"});
  const std::string encrypted = dir_.Path("encrypted.qcow2");
  // qemu-img times its key derivation on the thread's CPU time, and a loaded host can leave it
  // too little to measure ("Unable to get accurate CPU usage"): another try gets its share.
  for (int attempt = 1;; ++attempt) {
    const CommandOutput made = Must(RunCommand(
        test::Patiently(),
        test::ToolCommand({"qemu-img", "create", "-q", "--object", "secret,id=key,data=password",
                           "-f", "qcow2", "-o",
                           "encrypt.format=luks,encrypt.key-secret=key,encrypt.iter-time=10",
                           encrypted, "1M"})));
    // Ends the retries on success; the fifth failure in a row fails the test with the tool's
    // output.
    if (made.status.success()) break;
    ASSERT_LT(attempt, 5) << made.out << made.err;
  }

  const std::pair<std::string, std::string> cases[] = {
      {compressed, "qcow2 images with compressed clusters are not supported"},
      {snapshot, "qcow2 images with internal snapshots are not supported"},
      {extended, "qcow2 images with extended L2 entries are not supported"},
      {external, "qcow2 images with an external data file are not supported"},
      {encrypted, "encrypted qcow2 images are not supported"},
  };
  for (const auto& [path, message] : cases) {
    for (const bool read_only : {false, true}) {
      EngineError error;
      EXPECT_EQ(open_image(path, {.format = "qcow2", .read_only = read_only}, error), nullptr);
      EXPECT_EQ(error.message(), message);
    }
  }
}

// The file is 39512 bytes long, so its last 4096-byte block holds only 2648. In the modes that
// bypass the page cache, a write there sends out the whole block and must then cut the file back.
TEST_F(ImageTest, EveryCacheModeKeepsUnalignedRequestsAndTheFileLength) {
  // The last track of a CKD image ends at the file's end, off any block boundary.
  constexpr uint64_t kLength = 512 + 3 * 13000;
  for (const char* mode : {"writeback", "none", "writethrough", "directsync", "unsafe"}) {
    SCOPED_TRACE(mode);
    const std::string path = dir_.Write(fmt::format("{}.img", mode), std::string(kLength, '\0'));
    Model model;
    {
      OpenOptions options{.format = "raw"};
      EngineError error;
      ASSERT_TRUE(parse_cache_mode(mode, options.cache, error));
      std::unique_ptr<Image> image = must_open(path, options);
      std::mt19937 random(7);
      // The requests cover the file's tail, a single last byte, a start just off a boundary, whole
      // blocks, a short range across the boundary at 4096, and again the tail.
      for (const auto& [offset, length] :
           std::initializer_list<std::pair<uint64_t, size_t>>{{kLength - 13000, 13000},
                                                              {kLength - 1, 1},
                                                              {1, 4095},
                                                              {4096, 8192},
                                                              {4000, 200},
                                                              {kLength - 5000, 5000}}) {
        Bytes bytes(length);
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
        ASSERT_EQ(image->write(offset, bytes), 0);
        model.write(offset, bytes);
        // Reading starts 7 bytes early where it can, which makes the read unaligned too and shows
        // damage just before the written range.
        const uint64_t from = offset >= 7 ? offset - 7 : 0;
        Bytes back(offset + length - from);
        ASSERT_EQ(image->read(from, back), 0);
        ASSERT_TRUE(back == model.read(from, back.size()));
        ASSERT_EQ(image->length(), kLength);
      }
      ASSERT_EQ(image->flush(), 0);
    }
    // Checked again from outside after the image is closed, for both length and content.
    EXPECT_EQ(std::filesystem::file_size(path), kLength);
    const std::string bytes = Must(ReadFile(path));
    EXPECT_TRUE(Bytes(bytes.begin(), bytes.end()) == model.read(0, kLength));
  }
}

// Everything runs in one process. The second writable open still fails, because the lock belongs
// to the open file description and not to the process.
TEST_F(ImageTest, OneWriterAtATimeAndAnyNumberOfReaders) {
  const std::string path = dir_.Write("locked.img", std::string(4096, '\0'));
  for (const char* format : {"raw", "qcow2"}) {
    SCOPED_TRACE(format);
    std::string target = path;
    if (std::string_view(format) == "qcow2") {
      target = dir_.Path("locked.qcow2");
      RunTool({"qemu-img", "create", "-q", "-f", "qcow2", target, "1M"});
    }
    std::unique_ptr<Image> writer = must_open(target, {.format = format});
    EngineError error;
    EXPECT_EQ(open_image(target, {.format = format}, error), nullptr);
    EXPECT_EQ(error.message(), fmt::format("'{}' is locked: another process has it open for "
                                           "writing",
                                           target));
    // A read-only open asks for no lock, so it succeeds while the writer is still there.
    EXPECT_NE(open_image(target, {.format = format, .read_only = true}, error), nullptr);
    // Closing the writer releases its lock, so the same open that failed above now succeeds.
    writer.reset();
    EXPECT_NE(open_image(target, {.format = format}, error), nullptr) << error.message();
  }
}

// A child process writes at random until SIGKILL stops it at an arbitrary point. What the kernel
// has already accepted survives the kill, so this tests the order of the driver's metadata updates
// and not a loss of power. Leaked clusters are tolerated, corruption is not.
TEST_F(ImageTest, AnEngineKilledAmidWritesLeavesNoCorruption) {
  const std::string path = dir_.Path("killed.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=4096", path, "3G"});
  const off_t created = test::Must(StatFile(path)).st_size;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves only through `_exit` or the signal, so it never runs the destructors or the
  // remaining test code inherited from the parent. Codes 2 and 3 tell a failed open from a failed
  // write.
  if (child == 0) {
    EngineError error;
    std::unique_ptr<Image> image = open_image(path, {.format = "qcow2"}, error);
    if (image == nullptr) _exit(2);
    std::mt19937_64 random(3);
    Bytes bytes(1500, 0x5a);
    for (;;) {
      // The limit leaves room for the 1500 bytes. They are smaller than a 4096-byte cluster, so
      // each write covers clusters only in part and some cross into a second one.
      const uint64_t offset = std::uniform_int_distribution<uint64_t>(0, kSize - 2000)(random);
      if (image->write(offset, bytes) != 0) _exit(3);
    }
  }
  // Killed only once it is writing, which a loaded host may take a while to let it start.
  const bool writing = test::Eventually([&] { return test::Must(StatFile(path)).st_size > created; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The child is killed and reaped before `writing` is asserted, so a child that never wrote is
  // not left running.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
  ASSERT_TRUE(writing) << "the writer never wrote";
  EXPECT_EQ(qcow2_check(path, /*leaks_allowed=*/true), "");
  // And it opens for writing again, past whatever clusters were leaked.
  {
    // The child has been reaped, so its descriptors are closed and its writer lock is gone.
    std::unique_ptr<Image> image = must_open(path, {.format = "qcow2"});
    const Bytes bytes(5000, 0xa5);
    for (uint64_t offset : {uint64_t{0}, 2 * kGiB - 100, kSize - 5000}) {
      ASSERT_EQ(image->write(offset, bytes), 0);
      Bytes back(bytes.size());
      ASSERT_EQ(image->read(offset, back), 0);
      EXPECT_EQ(back, bytes);
    }
  }
  EXPECT_EQ(qcow2_check(path, /*leaks_allowed=*/true), "");
}

// Checks what the drive decides before or instead of the image: the range of a request, read-only
// drives, a single attached device, and iSCSI settings that are accepted but cannot be attached.
TEST_F(ImageTest, DrivesCheckTheirRequestsAndHoldISCSIUnopened) {
  const std::string path = dir_.Write("small.img", std::string(4096, '\0'));
  Drive read_only;
  ASSERT_EQ(configure(read_only, {{"file", path}, {"format", "raw"}, {"readonly", "on"}}), "");
  uint8_t byte[1] = {};
  // The file's last byte is readable and the one after it is not. The drive makes that an error,
  // whereas the host file by itself would return zeros.
  EXPECT_EQ(read_only.read(4095, byte), 0);
  EXPECT_EQ(read_only.read(4096, byte), -EIO);
  EXPECT_EQ(read_only.write(0, byte), -EROFS);
  EngineError error;
  EXPECT_TRUE(read_only.attach(error));
  EXPECT_FALSE(read_only.attach(error));
  EXPECT_EQ(error.message(), "drive '' is already in use by another device");

  Drive iscsi;
  ASSERT_EQ(configure(iscsi, {{"file.driver", "iscsi"},
                              {"file.portal", "192.0.2.1:3260"},
                              {"file.target", "iqn.2024-01.example:disk"},
                              {"file.lun", "3"}}),
            "");
  EXPECT_EQ(iscsi.image(), nullptr);
  EXPECT_FALSE(iscsi.attach(error));
  EXPECT_EQ(error.message(), "iSCSI volumes are not opened by this engine yet");
}

// With 16-bit refcounts, a 512-byte block counts 256 clusters and a 512-byte table cluster points
// to 64 blocks: 64 * 256 * 512 is 8 MiB. Writing 40 MiB of data therefore needs at least five
// clusters of table.
TEST_F(ImageTest, TheRefcountTableGrowsWithTheImage) {
  // 512-byte clusters: one cluster of refcount table counts 8 MiB of them.
  const std::string path = dir_.Path("growing.qcow2");
  RunTool({"qemu-img", "create", "-q", "-f", "qcow2", "-o", "cluster_size=512", path,
           std::to_string(kSize)});
  Model model;
  {
    std::unique_ptr<Image> image = must_open(path, {.format = "qcow2"});
    std::mt19937 random(5);
    Bytes bytes(65536);
    // 640 writes of 64 KiB, in ascending order and each filled with fresh random bytes.
    for (uint64_t at = 0; at < (uint64_t{40} << 20); at += bytes.size()) {
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
      ASSERT_EQ(image->write(at, bytes), 0) << at;
      model.write(at, bytes);
    }
  }
  // Shows that the file really outgrew what four clusters of refcount table can count.
  EXPECT_GT(std::filesystem::file_size(path), uint64_t{32} << 20);
  expect_holds(*must_open(path, {.format = "qcow2", .read_only = true}), model);
  EXPECT_EQ(qcow2_check(path), "");
}

}  // namespace
}  // namespace tormel::engine::block
