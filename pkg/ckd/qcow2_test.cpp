/*
 * Checks overlays against the real qemu tools, which judge independently whether the hand-built
 * header and tables are valid, and checks the header reader on images those tools made. The
 * refusals are tested on both sides of their limits. Damaged images are made by changing single
 * header fields of a real one.
 */
#include "pkg/ckd/qcow2.h"

#include "pkg/base/file.h"
#include "pkg/base/json.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::ckd {
namespace {

using namespace test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 8192 level 1 entries of 512 MiB each: the largest overlay there can be.
constexpr uint64_t kLargest = uint64_t{4} << 40;

TEST(CreateOverlay, IsAValidImageThatReadsThroughAndKeepsWrites) {
  TempDir dir;
  const std::string backing = dir.Write("volume", std::string(1024, 'v'));
  for (uint64_t size : {uint64_t{1024}, kLargest}) {
    const std::string overlay = dir.Path(std::to_string(size));
    ASSERT_OK(CreateOverlay(overlay, backing, "raw", size));
    EXPECT_THAT(RunTool({"qemu-img", "check", overlay}), HasSubstr("No errors were found"));
    // 0x76 is 'v', the byte that fills the backing volume. The write then makes qemu allocate
    // clusters, which the second check examines together with the refcounts made here.
    RunTool({"qemu-io", "-c", "read -P 0x76 0 1024", "-c", "write -P 1 0 512", overlay});
    RunTool({"qemu-img", "check", overlay});
  }
  // The writes went to the overlays and left the shared backing file as it was.
  EXPECT_EQ(Must(ReadFile(backing)), std::string(1024, 'v'));
}

TEST(CreateOverlay, NamesItsBackingFileAndFormat) {
  TempDir dir;
  const std::string overlay = dir.Path("overlay");
  // The backing file does not exist: creating an overlay records its name without opening it.
  ASSERT_OK(CreateOverlay(overlay, "/pool/mvsres.cckd", "cckd", 512));
  json::Value info = Must(json::Parse(RunTool({"qemu-img", "info", "--output=json", overlay})));
  EXPECT_EQ(info["format"], "qcow2");
  // qemu's name for version 3 of the format.
  EXPECT_EQ(info["format-specific"]["data"]["compat"], "1.1");
  EXPECT_EQ(info["virtual-size"], 512);
  EXPECT_EQ(info["backing-filename"], "/pool/mvsres.cckd");
  EXPECT_EQ(info["backing-filename-format"], "cckd");
  EXPECT_EQ(Must(Qcow2Refers(overlay)), Qcow2References{"/pool/mvsres.cckd"});

  // The path is taken, so the exclusive open fails, and the next line shows that the cleanup did
  // not remove or alter the first overlay.
  EXPECT_TRUE(CreateOverlay(overlay, "/other", "cckd", 512).error().IsErrno(EEXIST));
  EXPECT_EQ(Must(Qcow2Refers(overlay)), Qcow2References{"/pool/mvsres.cckd"});
}

TEST(CreateOverlay, RefusesWhatItCannotDescribe) {
  TempDir dir;
  auto create = [&](const std::string& backing, uint64_t size) {
    return CreateOverlay(dir.Path("overlay"), backing, "cckd", size);
  };
  EXPECT_THAT(create("/v", 0), FailsWith("an overlay of 0 bytes"));
  EXPECT_THAT(create("/v", 513), FailsWith("an overlay of 513 bytes"));
  EXPECT_THAT(create("v", 512), FailsWith("the backing file is named by its full path, not \"v\""));
  // The second size is 2^64 - 512, which needs 2^35 level 1 entries. Cut to 32 bits that count
  // would be 0, so this also tests that it is compared in full width.
  for (uint64_t size : {kLargest + 512, uint64_t{0} - 512}) {
    EXPECT_THAT(create("/v", size),
                FailsWith(HasSubstr("more than an overlay made here describes")));
  }
  // The path starts at 128, and 128 + 65409 is one byte more than a cluster.
  EXPECT_THAT(create(std::string(65409, '/'), 512),
              FailsWith("the backing file's name is too long"));
  // Succeeds only because none of the refusals above left a file at the same path.
  EXPECT_OK(create(std::string(65408, '/'), 512));
}

TEST(Qcow2Refers, FindsOtherFilesInRealAndDamagedImages) {
  TempDir dir;
  const std::string alone = dir.Path("alone"), split = dir.Path("split");
  RunTool({"qemu-img", "create", "-f", "qcow2", alone, "1M"});
  RunTool(
      {"qemu-img", "create", "-f", "qcow2", "-o", "data_file=" + dir.Path("data"), split, "1M"});
  EXPECT_EQ(Must(Qcow2Refers(alone)), Qcow2References());
  EXPECT_TRUE(Must(Qcow2Refers(split)).external_data_file);
  EXPECT_TRUE(Qcow2Refers(dir.Path("absent")).error().IsErrno(ENOENT));

  std::string image = Must(ReadFile(split));
  // One byte short of the 80 that the reader needs, so it is not taken for a qcow2 image.
  EXPECT_EQ(Must(Qcow2Refers(dir.Write("short", image.substr(0, 79)))), Qcow2References());
  // Changes the shared image, so each case below builds on those before it: the version stays 2
  // and the backing offset stays 4096 until set again.
  auto after_setting = [&](size_t at, uint64_t value, size_t width) {
    fixture::PutNumber(image, at, value, width, /*big_endian=*/true);
    return Qcow2Refers(dir.Write("changed", image));
  };
  EXPECT_EQ(Must(after_setting(4, 2, 4)), Qcow2References()) << "version 2 has no feature bits";
  // An offset alone is not a reference while the length is still 0.
  EXPECT_EQ(Must(after_setting(8, 4096, 8)), Qcow2References());
  EXPECT_THAT(after_setting(16, 1024, 4),
              FailsWith("the name of its backing file is longer than the format allows"));
  EXPECT_EQ(Must(after_setting(16, 1023, 4)).backing_file.size(), 1023u);
  // As a signed file offset this is -8, which the read refuses.
  EXPECT_THAT(after_setting(8, -8, 8),
              FailsWith(StartsWith("reading the name of its backing file: ")));
}

}  // namespace
}  // namespace tormel::ckd
