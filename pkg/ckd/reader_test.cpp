/*
 * Builds small images in memory, reads them through the whole path from header to expanded track,
 * and compares tracks or error messages. The fixture's volumes have 2 heads and 512-byte tracks,
 * so track n is head n % 2 of cylinder n / 2. Damage is made by overwriting a field at a known
 * offset or by cutting the image short, which ties these cases to the exact layout. A last test
 * damages images at random and looks only for crashes.
 */
#include "pkg/ckd/reader.h"

#include <random>

#include "pkg/base/text.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"

namespace tormel::ckd {
namespace {

using namespace fixture;
using namespace test;
using ::testing::StartsWith;

// Expanded tracks come back at full length, zero-filled after their last record, so expected ones
// must be too.
std::string Padded(std::string track, size_t size = kTrackSize) {
  track.resize(size);
  return track;
}

// The index is the null format: one empty record, no record, or twelve of 4096 zero bytes. In the
// last, 12 is a count and not an element.
std::string NullTrackOf(uint32_t number, int format) {
  const std::vector<std::string> records[] = {{""}, {}, {12, std::string(4096, '\0')}};
  return Track(number, records[format]);
}

// Takes the image by value, so each case starts from an undamaged copy.
std::string Patched(std::string image, size_t at, uint64_t value, size_t width) {
  PutNumber(image, at, value, width);
  return image;
}

TEST(NullTrack, HasTheStandardShapes) {
  EXPECT_EQ(HexEncode(NullTrack(0x0102, 3, 0)),
            "0001020003"
            "0102000300000008"
            "0000000000000000"
            "0102000301000000"
            "ffffffffffffffff");
  // Track 7 is head 1 of cylinder 3. The same bytes are no null track for head 0, since the
  // addresses in them differ.
  for (int format : {0, 1, 2}) {
    EXPECT_EQ(AsText(NullTrack(3, 1, format)), NullTrackOf(7, format));
    EXPECT_EQ(NullFormat(AsBytes(NullTrackOf(7, format)), 3, 1), format);
    EXPECT_EQ(NullFormat(AsBytes(NullTrackOf(7, format)), 3, 0), -1);
  }
}

TEST(Reader, ReadsEveryFormByteOrderAndCompression) {
  const std::vector<std::string> samples = SampleImages();
  for (size_t sample = 1; sample < samples.size(); ++sample) {
    const std::vector<std::string> tracks = Must(ReadTracks(samples[sample]));
    ASSERT_EQ(tracks.size(), 4u);
    // All samples hold the same volume, so one expectation serves every form: three tracks with a
    // 100-byte record, then a null track.
    for (uint32_t number = 0; number < 3; ++number) {
      EXPECT_EQ(tracks[number], Padded(Track(number, {std::string(100, 'x')}))) << sample;
    }
    EXPECT_EQ(tracks[3], Padded(NullTrackOf(3, 0)));
  }
}

TEST(Reader, ResolvesNullEntriesAgainstTheHeadersFormat) {
  struct Case {
    uint8_t header_format;
    uint16_t length;
    int format;
  };
  // In turn: a valid format overrides the header's; 7 is out of range and falls back to 1; 0
  // counts as a format under 1; 0 means the default under 2; and 1 still overrides 2.
  for (Case c : {Case{0, 2, 2}, Case{1, 7, 1}, Case{1, 0, 0}, Case{2, 0, 2}, Case{2, 1, 1}}) {
    // 129 cylinders make 258 tracks, just enough for a second group. Only track 1 gets an entry,
    // so track 257 depends on the header alone.
    const CompressedImage image{
        .cylinders = 129, .null_format = c.header_format, .null_lengths = {{1, c.length}}};
    const std::vector<std::string> tracks = Must(ReadTracks(image.Build()));
    EXPECT_EQ(tracks[1], Padded(NullTrackOf(1, c.format))) << c.length;
    EXPECT_EQ(tracks[257], Padded(NullTrackOf(257, c.header_format))) << "its group has no table";
  }
}

TEST(Reader, ExplainsDamagedHeadersAndTables) {
  // One cylinder of two tracks: 512 + 2 * 512 = 1536 bytes, so losing a single byte leaves no
  // whole cylinder.
  const std::string plain = PlainImage({"", ""});
  CompressedImage volume{.images = {{0, StoredImage(Track(0, {}), 0)}}};
  const std::string narrow = volume.Build();  // The level 2 table is at 1028.
  volume.wide = true;
  const std::string wide = volume.Build();  // And here at 1032.

  // In the narrow image the level 2 table runs from 1028 to 3076, where the 29-byte image of track
  // 0 follows. Its entry has the offset at 1028 and the length at 1032. A length of 5 covers no
  // more than the home address, 30 runs one byte past the end of the file, and 513 is one more
  // than a track holds. The huge offsets -16 and -1 would pass a bounds check that added offset
  // and length and wrapped.
  const std::pair<std::string, std::string> cases[] = {
      {plain.substr(0, 511), "not a CKD image"},
      {std::string(4096, '\0'), "not a CKD image"},
      {narrow.substr(0, 1023), "not a CKD image"},
      {Patched(plain, 4, 'S', 1),
       "a CCKD shadow file is not a volume: merge it into its base first"},
      {Patched(plain, 8, 0, 4), "CKD header: 0 heads, 512-byte tracks"},
      {Patched(narrow, 8, 257, 4), "CKD header: 257 heads, 512-byte tracks"},
      {Patched(plain, 12, 511, 4), "CKD header: 2 heads, 511-byte tracks"},
      {Patched(plain, 12, 65537, 4), "CKD header: 2 heads, 65537-byte tracks"},
      {plain.substr(0, plain.size() - 1), "the image holds no whole cylinder"},
      {Patched(narrow, 552, 1u << 31, 4),
       "CKD header: 2147483648 cylinders of 2 heads is more than any volume has"},
      {Patched(Patched(narrow, 552, 4097, 4), 8, 256, 4),
       "CKD header: 4097 cylinders of 256 heads is more than any volume has"},
      {Patched(narrow, 520, 255, 4), "CCKD header: level 2 tables are not of 256 entries"},
      {Patched(wide, 584, 3, 1), "CCKD header: null-track format 3"},
      {Patched(narrow, 516, 2, 4), "CCKD header: 2 tracks and a level 1 table of 2 entries"},
      {narrow.substr(0, 1026), "level 1 table: unexpected end of file"},
      {narrow.substr(0, 3000), "level 2 table 0 lies outside the file"},
      {Patched(wide, 1024, -16, 8), "level 2 table 0 lies outside the file"},
      {Patched(narrow, 1032, 5, 2), "track 0: 5 bytes at 3076 is not a track image in this file"},
      {Patched(narrow, 1032, 30, 2), "track 0: 30 bytes at 3076 is not a track image in this file"},
      {Patched(narrow, 1028, 600 | 513ull << 32, 6),
       "track 0: 513 bytes at 600 is not a track image in this file"},
      {Patched(wide, 1032, -1, 8),
       "track 0: 29 bytes at 18446744073709551615 is not a track image in this file"},
  };
  for (const auto& [image, message] : cases) EXPECT_THAT(ReadTracks(image), FailsWith(message));
}

TEST(Reader, ExplainsDamagedTrackImages) {
  // The image is entered as track 1, so it must carry the address of cylinder 0, head 1.
  const std::string track = Track(1, {std::string(100, 'x')});
  const std::string zlib = StoredImage(track, 1), bzip2 = StoredImage(track, 2);
  auto read = [](const std::string& image) {
    return ReadTracks(CompressedImage{.images = {{1, image}}}.Build());
  };
  // The low two bits of byte 0 give the compression, so 3 is an unknown method while 4 is a wrong
  // address. Compressed data starts at byte 5, after the home address, and a zlib stream ends in a
  // 4-byte checksum, which one case clears. The last two expand to more than a track although
  // their compressed length passes the table check.
  const std::pair<std::string, std::string> cases[] = {
      {Patched(zlib, 0, 3, 1), "track 1: compression 3"},
      {Patched(zlib, 0, 4, 1), "track 1: the image has home address 04 0000 0001"},
      {StoredImage(Track(2, {}), 0), "track 1: the image has home address 00 0001 0000"},
      {Patched(zlib, 5, 0, 1), "track 1 does not inflate: "},
      {zlib.substr(0, zlib.size() - 8), "track 1 does not decompress: "},
      {Patched(zlib, zlib.size() - 4, 0, 4), "track 1 does not decompress: "},
      {bzip2.substr(0, bzip2.size() - 20), "track 1 does not decompress: "},
      {StoredImage(Padded(track, kTrackSize + 1), 1), "track 1 is longer than the device's tracks"},
      {StoredImage(Padded(track, 60000), 2), "track 1 is longer than the device's tracks"},
  };
  for (const auto& [image, message] : cases)
    EXPECT_THAT(read(image), FailsWith(StartsWith(message)));
  // Exactly 512 bytes, the longest allowed, under each method.
  for (int method : {0, 1, 2}) EXPECT_OK(read(StoredImage(Padded(track), method))) << "just fits";
}

// Any answer will do; the sanitizers judge how it was reached.
TEST(Reader, SurvivesRandomDamage) {
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(1);
  for (const std::string& sample : SampleImages()) {
    for (int round = 0; round < 1000; ++round) {
      std::string image = sample;
      // Aims at the device header, the second header, the tables and the last 200 bytes, each hit
      // in about half the rounds. The last start leaves room for offsets up to 199.
      for (size_t region : {size_t{0}, size_t{512}, size_t{1024}, image.size() - 200}) {
        if (random() % 2) image[region + random() % 200] = random();
      }
      (void)ReadTracks(image);
    }
  }
}

}  // namespace
}  // namespace tormel::ckd
