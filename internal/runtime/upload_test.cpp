/*
 * Runs Manager::UploadImage against a pool directory and checks three things together: the answer,
 * the files left in the pool and the audit trail. Table-driven tests cover stored and refused
 * images, while separate bodies simulate a broken connection and two uploads racing for one name.
 * The lack-of-space case takes two tests: one starts this same binary again inside a private mount
 * namespace, and the other, which is skipped unless an environment variable is set, does the
 * upload there and prints what the first one checks.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>

#include "internal/runtime/volume_fixture.h"
#include "pkg/base/process.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "pkg/domain/problems.h"

namespace tormel::runtime {
namespace {

using test::FailsAs;
using test::FailsWith;
using test::Must;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Hands out `bytes` in pieces of at most `piece`, as a network body would.
BodyReader BodyOf(std::string bytes, size_t piece = 7000) {
  // The data and the position are shared, so copies of the returned reader continue from one
  // another instead of starting over.
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(bytes), 0);
  return [state, piece](std::span<char> buffer) -> Result<size_t> {
    auto& [data, at] = *state;
    // Once all bytes are handed out this is 0, which UploadImage takes as the end of the body.
    const size_t n = std::min({buffer.size(), data.size() - at, piece});
    std::copy_n(data.data() + at, n, buffer.data());
    at += n;
    return n;
  };
}

// Zeros except for the start of a volume descriptor: the type byte at 32768 and "CD001" at 32769
// to 32773, where UploadImage looks for it.
std::string ISOImage(size_t bytes = 40000) {
  std::string image(bytes, '\0');
  // The literal is split because C, D and the digits are hexadecimal too and would otherwise be
  // read as part of the \x escape.
  image.replace(32768, 6,
                "\x01"
                "CD001");
  return image;
}

class UploadTest : public VolumesTest {
 protected:
  // A negative `declared` stands for the true length. Zero is passed on as it is, so a test can
  // declare no size.
  Result<domain::Volume> Upload(const std::string& name, const std::string& bytes,
                                int64_t declared = -1) {
    return manager->UploadImage(ctx, kActor, node.ID, "default", name,
                                declared < 0 ? int64_t(bytes.size()) : declared, BodyOf(bytes));
  }
  // The pool's files, dot-files included.
  std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("pool"))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. Sorting is by byte value, so upper-case names come before
    // lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(UploadTest, StoresImagesAndDescribesThemAsTheListingDoes) {
  const std::string source = dir.Write(
      "source.ckd",
      ckd::fixture::PlainImage({ckd::fixture::Track(0, {"data"}), ckd::fixture::Track(1, {}),
                                ckd::fixture::Track(2, {}), ckd::fixture::Track(3, {})}));
  // The packed image is made outside the pool, so that Files() sees only what the uploads left
  // there.
  Must(ckd::Convert(source, dir.Path("packed.cckd"), ckd::kFormatCompressed));
  const std::string packed = Must(ReadFile(dir.Path("packed.cckd")));

  struct Case {
    std::string name;
    std::string bytes;
    domain::VolumeFormat format;
    uint32_t cylinders;
    std::string device_type;
  };
  // The upper-case .ISO shows that the ending is matched in any case, the tape that its content is
  // not looked at, and "magic-only" that the eight bytes of the magic are enough to be stored,
  // though they describe no cylinders.
  const std::vector<Case> cases = {
      {"SETUP.ISO", ISOImage(), domain::kVolumeOther, 0, ""},
      {"TAPE.HET", "anything at all", domain::kVolumeTape, 0, ""},
      {"magic-only", "CKD_P370", domain::kVolumeECKD, 0, ""},
      {"packed.cckd", packed, domain::kVolumeCCKD, 2, "3390"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const domain::Volume volume = Must(Upload(c.name, c.bytes));
    EXPECT_EQ(Must(ReadFile(Pool(c.name))), c.bytes);
    // The mask drops the file type bits and keeps the permissions, which come from the open of the
    // temporary file.
    EXPECT_EQ(Must(StatFile(Pool(c.name))).st_mode & 07777, 0600u);
    EXPECT_EQ(volume.Format, c.format);
    EXPECT_EQ(volume.Cylinders, c.cylinders);
    EXPECT_EQ(volume.DeviceType, c.device_type);
    EXPECT_EQ(volume.Bytes, c.bytes.size());
    EXPECT_EQ(volume, ListedVolume(c.name)) << "the answer and the listing agree";
  }
  EXPECT_THAT(Files(), ElementsAre("SETUP.ISO", "TAPE.HET", "magic-only", "packed.cckd"));
  EXPECT_THAT(Trail(),
              ElementsAre("image-upload success: default/SETUP.ISO, 40000 bytes",
                          "image-upload success: default/TAPE.HET, 15 bytes",
                          "image-upload success: default/magic-only, 8 bytes",
                          fmt::format("image-upload success: default/packed.cckd, {} bytes",
                                      packed.size())));
}

TEST_F(UploadTest, RefusesWhatItCannotKeepAndLeavesNothingBehind) {
  // This file must survive every case below and be the only one in the pool after each.
  Must(WriteFile(Pool("taken.iso"), "keep"));
  struct Case {
    std::string label;
    std::string name;
    std::string bytes;
    int64_t declared;
    const ErrorClass* error_class;  // Null for a validation error.
    std::string message;
    std::string audit;  // Empty when nothing is audited.
  };
  // The sizes sit on the edges. Declaring 39999 for 40000 bytes is one byte too few, and cutting
  // the image to 32773 bytes keeps "CD00" but loses the final "1". "CKD_X370" differs from a known
  // magic in one letter. The first two cases fail before auditing starts, hence their empty audit
  // text.
  const std::vector<Case> cases = {
      {"a name with a slash", "a/b.iso", ISOImage(), -1, nullptr, "name: must be", ""},
      {"no size", "x.iso", ISOImage(), 0, nullptr, "size: the image size must be declared", ""},
      {"an existing name", "taken.iso", ISOImage(), -1, &ErrVolumeExists,
       "a volume of that name already exists: default/taken.iso",
       "image-upload refused: default/taken.iso: exists"},
      {"a body that ends early", "x.iso", ISOImage(), 50000, &store::ErrConflict,
       "received 40000 bytes of the 50000 declared",
       "image-upload failure: default/x.iso: 40000 of 50000 bytes"},
      {"a body that goes on", "x.iso", ISOImage(), 39999, &store::ErrConflict,
       "received 40000 bytes of the 39999 declared",
       "image-upload failure: default/x.iso: 40000 of 39999 bytes"},
      {"a medium that is no ISO 9660", "X.ISO", std::string(40000, 'x'), -1, nullptr,
       "file: the file is not an ISO 9660 image",
       "image-upload refused: default/X.ISO: not ISO 9660"},
      {"a medium too short to say", "x.iso", ISOImage().substr(0, 32773), -1, nullptr,
       "file: the file is not an ISO 9660 image",
       "image-upload refused: default/x.iso: not ISO 9660"},
      {"no image at all", "disk", "CKD_X370 and more", -1, nullptr,
       "file: the file is not an installation image (.iso), a tape image (.aws, .het) or a CKD "
       "volume, compressed or not",
       "image-upload refused: default/disk: not an image TORMEL knows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Taken before the upload, so that the check can tell a new audit record from those of earlier
    // cases.
    const size_t audited = Trail().size();
    const Result<domain::Volume> result = Upload(c.name, c.bytes, c.declared);
    ASSERT_FALSE(result.ok());
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefusal(result.error(), c.error_class, c.message, audited, c.audit));
    // Files() includes dot-files, so a temporary file left behind would show up here.
    EXPECT_THAT(Files(), ElementsAre("taken.iso"));
  }
  EXPECT_EQ(Must(ReadFile(Pool("taken.iso"))), "keep");

  // A body that breaks off.
  int calls = 0;
  // Two calls deliver 10 bytes each and the third fails, so the temporary file already holds data
  // when the error arrives.
  const Result<domain::Volume> broken =
      manager->UploadImage(ctx, kActor, node.ID, "default", "x.iso", 100000,
                           [&](std::span<char> buffer) -> Result<size_t> {
                             if (++calls > 2) return Error("connection reset by peer");
                             std::fill(buffer.begin(), buffer.begin() + 10, 'x');
                             return 10;
                           });
  EXPECT_THAT(broken, FailsWith("receiving the image: connection reset by peer"));
  EXPECT_THAT(Files(), ElementsAre("taken.iso"));
  EXPECT_EQ(Trail().back(), "image-upload failure: default/x.iso: interrupted");
  // The pool is looked up before the body is read, so this fails without receiving anything.
  EXPECT_THAT(manager->UploadImage(ctx, kActor, node.ID, "nowhere", "x.iso", 1, BodyOf("x")),
              FailsWith("not found: no storage pool named \"nowhere\""));
}

// Checks that link, not the early lstat, settles who gets the name.
TEST_F(UploadTest, OfTwoUploadsOfOneNameOneWins) {
  // Both pass the first check for the name before either has received its body.
  std::latch both_started(2);
  // Makes a reader for each thread. Its first call waits at the latch, and UploadImage makes that
  // call only after its lstat check, so neither thread can finish before the other has found the
  // name free.
  auto body = [&] {
    auto inner = BodyOf("CKD_P370", 8);
    // Held by pointer so that copies of the reader share the flag; each reader must arrive only
    // once, as the latch counts just two arrivals.
    auto first = std::make_shared<bool>(true);
    return [&, inner, first](std::span<char> buffer) -> Result<size_t> {
      if (*first) {
        *first = false;
        both_started.arrive_and_wait();
      }
      return inner(buffer);
    };
  };
  // Each thread writes only its own element, and the results are read after both joins, so no lock
  // is needed.
  std::array<Result<domain::Volume>, 2> results{Error("not run"), Error("not run")};
  std::array<std::thread, 2> threads;
  for (size_t i = 0; i < 2; ++i) {
    threads[i] = std::thread([&, i] {
      results[i] = manager->UploadImage(ctx, kActor, node.ID, "default", "race.ckd", 8, body());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The two must differ: exactly one upload succeeds.
  ASSERT_NE(results[0].ok(), results[1].ok());
  EXPECT_THAT(results[0].ok() ? results[1] : results[0], FailsAs(ErrVolumeExists));
  EXPECT_THAT(Files(), ElementsAre("race.ckd"));
}

// Run by the next test in a mount namespace of its own, on a small file system.
TEST_F(UploadTest, OnASmallFileSystem) {
  const char* pool = getenv("TORMEL_TEST_SMALL_POOL");
  if (!pool) GTEST_SKIP() << "run by RefusesAnImageThatDoesNotFit";
  // The changed node is stored again because UploadImage reads it from the store, not from this
  // fixture.
  node.StoragePools[0].Path = pool;
  Must(stores.nodes.PutNode(ctx, node));
  // The declared 64 MiB is refused before the body is read, so it does not matter that the body
  // has only 40000 bytes.
  const Result<domain::Volume> result = manager->UploadImage(
      ctx, kActor, node.ID, "default", "big.iso", int64_t(64 * kMiB), BodyOf(ISOImage()));
  // Printed rather than asserted, since the parent test reads these lines from the output.
  fmt::print("answer: {}\n", result.ok() ? "ok" : result.error().message());
  fmt::print("class: {}\n", !result.ok() && result.error().Is(ErrNoRoom));
  fmt::print("audit: {}\n", Trail().empty() ? "" : Trail().back());
  fmt::print("files: {}\n", std::filesystem::is_empty(pool));
}

TEST_F(UploadTest, RefusesAnImageThatDoesNotFit) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a file system needs root";
  const std::string pool = dir.Path("small");
  Must(MakeDirs(pool));
  // Resolved here, because inside the child /proc/self/exe would name the shell instead of this
  // test binary.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The mount lives in the child's own namespace and goes away with it. After -c the shell takes
  // the pool as $0 and this binary as $1, and exec makes the exit status that of the test run.
  const CommandOutput run = Must(RunCommand(
      ctx,
      {.argv = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                "mount -t tmpfs -o size=4m tmpfs \"$0\" && exec \"$1\" "
                "--gtest_filter=UploadTest.OnASmallFileSystem",
                pool, self},
       .env = {"LANG=C", "TORMEL_TEST_SMALL_POOL=" + pool, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"}}));
  ASSERT_TRUE(run.status.success()) << run.out << run.err;
  // 64 MiB is 67108864 bytes. The free amount is left out because it depends on what tmpfs keeps
  // for itself.
  EXPECT_THAT(run.out, HasSubstr("answer: the storage pool does not have room for the image: "
                                 "big.iso needs 67108864 bytes and default has "));
  EXPECT_THAT(run.out, HasSubstr("class: true"));
  EXPECT_THAT(run.out, HasSubstr("audit: image-upload refused: default/big.iso: 67108864 bytes, "));
  EXPECT_THAT(run.out, HasSubstr("files: true"));
  EXPECT_TRUE(std::filesystem::is_empty(pool)) << "the small file system was never mounted here";
}

}  // namespace
}  // namespace tormel::runtime
