/*
 * Runs Convert on images built in memory and checks the target's bytes, the reported progress, the
 * directory's contents and the error texts. The fixture gives each test its own directory: Run
 * writes the source and converts it, and Converted adds the checks that a success must pass and
 * returns the target's bytes. Tests that expect a failure call Run directly and then look at what
 * is left in the directory. Two of them act from inside the progress callback, to change files
 * while a conversion is under way.
 */
#include "pkg/ckd/convert.h"

#include <filesystem>
#include <random>

#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::ckd {
namespace {

using namespace fixture;
using namespace test;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

std::string Noise(size_t size) {
  // Seeding with the size makes the bytes repeatable: equal sizes give equal noise in each run.
  std::mt19937 random(size);
  std::string noise(size, '\0');
  for (char& c : noise) c = random();
  return noise;
}

class ConvertTest : public ::testing::Test {
 protected:
  Result<Info> Run(const std::string& image, const Format& format, const Progress& progress = {}) {
    return Convert(dir_.Write("source", image), target_, format, progress);
  }

  std::string Converted(const std::string& image, const Format& format) {
    // Convert refuses an existing target, so the one from an earlier call has to go first.
    // `reported_` is cleared likewise and describes the latest conversion alone.
    Must(RemoveFile(target_));
    reported_.clear();
    const Info info =
        Must(Run(image, format, [&](uint32_t track, uint32_t) { reported_.push_back(track); }));
    EXPECT_EQ(info, Must(ReadInfo(target_)));
    return Must(ReadFile(target_));
  }

  // Directory order is unspecified, so callers that expect several names must compare them
  // unordered.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  TempDir dir_;
  // Initialised from `dir_`, which must therefore stay declared before it.
  const std::string target_ = dir_.Path("target");
  std::vector<uint32_t> reported_;
};

TEST_F(ConvertTest, RoundTripsByteForByte) {
  // The second group needs no table, and the third needs one for a single bare track.
  std::vector<std::string> tracks;
  // 520 tracks make 260 cylinders of 2 heads, and groups of 256, 256 and 8 tracks.
  for (uint32_t number = 0; number < 520; ++number) tracks.push_back(Track(number, {""}));
  tracks[0] = Track(0, {std::string(400, 'x')});
  tracks[1] = Track(1, {Noise(400)});
  tracks[2] = Track(2, {Noise(600)});  // Runs past the end of the track.
  tracks[519] = Track(519, {});
  const std::string plain = PlainImage(tracks);

  // The text behind the last track must not reach the compressed file; converting back gives
  // `plain` without it.
  const std::string compressed = Converted(plain + "beyond the last cylinder", kFormatCompressed);
  EXPECT_THAT(reported_, ElementsAre(0));
  EXPECT_EQ(Must(ReadInfo(target_)),
            (Info{kFormatCompressed, false, 2, 512, 260, "3390", plain.size()}));
  EXPECT_EQ(Must(StatFile(target_)).st_mode & 0777, 0640u);
  EXPECT_THAT(Files(), UnorderedElementsAre("source", "target"));

  EXPECT_EQ(Converted(compressed, kFormatPlain), plain);
  // Expanding reports the first track of each group.
  EXPECT_THAT(reported_, ElementsAre(0, 256, 512));
}

TEST_F(ConvertTest, WritesTheExactCompressedLayout) {
  // Noise all over, so that zlib cannot shorten it.
  const std::string incompressible = Track(1, {}).substr(0, 5) + Noise(507);
  std::vector<std::string> tracks;
  for (uint32_t number = 0; number < 258; ++number) tracks.push_back(Track(number, {""}));
  tracks[0] = Track(0, {std::string(400, 'x')});
  tracks[1] = incompressible;
  tracks[2] = Track(2, {});

  const std::string first = StoredImage(tracks[0], 1);
  // 129 cylinders of 2 heads hold the 258 tracks. The second image is stored as it is, since
  // compression would not make it shorter.
  std::string expected = CompressedImage{
      .cylinders = 129,
      .images = {{0, first}, {1, StoredImage(incompressible, 0)}},
      .null_lengths = {
          {2, 1}}}.Build();
  PutNumber(expected, 512, 0x010300, 3);
  PutNumber(expected, 524, expected.size(), 4);
  PutNumber(expected, 528, expected.size(), 4);
  PutNumber(expected, 557, 0xffff01, 3);
  // The entries of tracks 0, 1 and 2 follow each other at steps of 8 bytes from 1032. The number
  // put 6 bytes into each is the compressed size for track 0, the full 512 for track 1 and 1 for
  // the bare track 2.
  PutNumber(expected, 1032 + 6, first.size(), 2);
  PutNumber(expected, 1040 + 6, 512, 2);
  PutNumber(expected, 1048 + 6, 1, 2);

  std::string plain = PlainImage(tracks);
  PutNumber(plain, 17, 0xffffff, 3);
  EXPECT_EQ(Converted(plain, kFormatCompressed), expected);
}

TEST_F(ConvertTest, ExpandsEveryCompressedForm) {
  const std::string data(100, 'x');
  const std::string plain =
      PlainImage({Track(0, {data}), Track(1, {data}), Track(2, {data}), Track(3, {""})});
  const std::vector<std::string> samples = SampleImages();
  for (size_t sample = 1; sample < samples.size(); ++sample) {
    // The samples must all expand to the same four tracks; the index in the message tells which
    // one did not.
    EXPECT_EQ(Converted(samples[sample], kFormatPlain), plain) << sample;
  }
}

TEST_F(ConvertTest, EmptyAndNeverWrittenTracksTakeNoRoomAndReadBack) {
  constexpr uint32_t kSize = 56832;
  // Twelve records of 4096 zero bytes: the data is zero but the track is not, so it must keep its
  // records where the tracks given as "" come back bare.
  const std::string blocks = Track(1, {12, std::string(4096, '\0')});
  const std::string compressed =
      Converted(PlainImage({"", blocks, "", ""}, kSize), kFormatCompressed);
  // These 3076 bytes leave no room for the 49152 bytes of record data in track 1.
  EXPECT_EQ(compressed.size(), 1024u + 4 + 2048);
  EXPECT_EQ(Converted(compressed, kFormatPlain),
            PlainImage({Track(0, {}), blocks, Track(2, {}), Track(3, {})}, kSize));
}

TEST_F(ConvertTest, AFailureLeavesNothingBehind) {
  const std::string plain = PlainImage({"", ""});
  struct Case {
    std::string image;
    Format format;
    std::string message;
  };
  // The cases fail at different stages: the first two before a temporary file exists, the others
  // once it does. Track 4 in the place of track 1 has the home address 4 / 2 = cylinder 2, head 0.
  // The oversized track has 5 + 65531 = 65536 bytes, one more than a two-byte length can hold.
  const Case cases[] = {
      {plain, kFormatPlain, "source is already a ckd image"},
      {plain, Format("tape"), "unknown format \"tape\""},
      {PlainImage({"", Track(4, {"misplaced"})}), kFormatCompressed,
       "track 1 has the home address of cylinder 2 head 0, which the compressed form cannot "
       "describe"},
      {PlainImage({std::string(5, '\0') + Noise(65531), ""}, 65536), kFormatCompressed,
       "track 0 is 65536 bytes, which the compressed form cannot describe"},
      {CompressedImage{.images = {{1, StoredImage(Track(1, {}), 3)}}}.Build(), kFormatPlain,
       "track 1: compression 3"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Run(c.image, c.format), FailsWith(c.message));
    // Neither the target nor a temporary file may remain.
    EXPECT_THAT(Files(), ElementsAre("source"));
  }
}

TEST_F(ConvertTest, NeverReplacesAFile) {
  const std::string plain = PlainImage({Track(0, {"data"}), ""});
  // Creates the target after Convert has found the name free, so the link has to refuse it. The
  // second run meets the file at the early check instead, hence the other message.
  auto race = [&](uint32_t, uint32_t) { dir_.Write("target", "theirs"); };
  EXPECT_THAT(Run(plain, kFormatCompressed, race), FailsWith(StartsWith("link ")));
  EXPECT_THAT(Run(plain, kFormatCompressed), FailsWith("target exists"));
  EXPECT_EQ(Must(ReadFile(target_)), "theirs");
  EXPECT_THAT(Files(), UnorderedElementsAre("source", "target"));
}

TEST_F(ConvertTest, AResultThatDiffersFromTheSourceIsNotPublished) {
  // Rewrites the source after conversion has begun. "old" and "new" are equally long, so the
  // headers still agree and the difference shows up in the comparison of track 0.
  auto change = [&](uint32_t, uint32_t) {
    dir_.Write("source", PlainImage({Track(0, {"new"}), ""}));
  };
  EXPECT_THAT(Run(PlainImage({Track(0, {"old"}), ""}), kFormatCompressed, change),
              FailsWith("verifying the converted volume: track 0 differs from the source's"));
  EXPECT_THAT(Files(), ElementsAre("source"));
}

}  // namespace
}  // namespace tormel::ckd
