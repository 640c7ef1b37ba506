/*
 * Pins the volume rules at their edges: the smallest and largest sizes, the round trip between
 * cylinders and file size, and the name endings. The numbers are mostly written out instead of
 * taken from the constants, so a changed constant shows up here.
 */
#include "pkg/domain/volume.h"

#include "pkg/base/json_form.h"
#include "pkg/domain/problem_lines.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using test::FailsWith;

TEST(Volume, SizesAreBoundedAndWholeBlocks) {
  EXPECT_OK(ValidateSizedVolume(kVolumeRaw, 1048576));
  EXPECT_OK(ValidateSizedVolume(kVolumeFBA, 2199023251456));
  EXPECT_OK(ValidateSizedVolume(kVolumeRaw, 70368744177664));
  EXPECT_THAT(ValidateSizedVolume(kVolumeRaw, 1048575),
              FailsWith("a volume needs at least 1048576 bytes"));
  // Exactly 2 TiB, one host block above the limit.
  EXPECT_THAT(ValidateSizedVolume(kVolumeFBA, 2199023255552),
              FailsWith("a fba volume holds at most 2199023251456 bytes"));
  // Also not a whole number of blocks, so this fixes the order of the checks: the limit is
  // reported first.
  EXPECT_THAT(ValidateSizedVolume(kVolumeRaw, 70368744177665),
              FailsWith("a raw volume holds at most 70368744177664 bytes"));
  // 1 MiB plus 512 bytes: within the bounds, but not on a block boundary.
  EXPECT_THAT(ValidateSizedVolume(kVolumeFBA, 1049088),
              FailsWith("a volume must be a whole number of 4096-byte host blocks"));
}

TEST(Volume, CylindersAreRecoveredFromTheFileSize) {
  EXPECT_EQ(VolumeFileBytes(1), 856064);
  // Header and one cylinder without the rounding, which must be recognised too.
  EXPECT_EQ(CylindersForBytes(852992), 1);
  for (uint32_t cylinders : {1u, 7u, 3339u, 65520u, kMaxCylinders}) {
    EXPECT_EQ(VolumeFileBytes(cylinders) % 4096, 0);
    EXPECT_EQ(CylindersForBytes(VolumeFileBytes(cylinders)), cylinders);
  }
  // One cylinder more than 2^32, which would come out as 1 if the count were simply cut to 32
  // bits.
  const uint64_t beyond_32_bits = 512 + 852480 * ((uint64_t{1} << 32) + 1);
  // In turn: no file, one byte short of a header, a header alone, one byte short of the first
  // cylinder, and one cylinder followed by a full block too much.
  for (uint64_t bytes : {0ul, 511ul, 512ul, 852991ul, 857088ul, beyond_32_bits}) {
    EXPECT_EQ(CylindersForBytes(bytes), 0) << bytes;
  }
  EXPECT_EQ(json::Encode(StandardVolumes().back()),
            R"({"name":"3390-54","cylinders":65520,"bytes":55689379200})");
}

TEST(Volume, NamesTellWhatAFileIs) {
  EXPECT_TRUE(IsTapeName("DISK.AWS"));
  EXPECT_TRUE(IsTapeName(".het"));
  EXPECT_FALSE(IsTapeName("aws"));
  EXPECT_FALSE(IsTapeName("disk.awsx"));
  EXPECT_EQ(SizedFormatOf("a.fba"), kVolumeFBA);
  // Only the last ending counts.
  EXPECT_EQ(SizedFormatOf("a.fba.raw"), kVolumeRaw);
  EXPECT_EQ(SizedFormatOf("a.RAW"), VolumeFormat());
  EXPECT_EQ(S370OverlayName("mvs.cckd", 7), "mvs.cckd.es7.qcow2");

  EXPECT_OK(ValidateVolumeName("mvs.cckd"));
  EXPECT_THAT(test::ProblemLines(ValidateVolumeName("../etc")),
              testing::ElementsAre(testing::StartsWith("name: must be 1-64 characters")));
}

}  // namespace
}  // namespace tormel::domain
