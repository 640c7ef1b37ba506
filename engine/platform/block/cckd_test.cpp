/*
 * Builds small compressed volumes, opens them as images and checks the bytes, lengths and errors
 * that come back. The fixture class writes volumes to numbered files in a temporary directory.
 * Some tests patch a built volume at fixed offsets to spoil one field; others rewrite the file
 * under an open image, which tells a cached track from one that is read again.
 */
#include "engine/platform/block/cckd.h"

#include <cerrno>

#include "pkg/base/byte_order.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/ckd/convert.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::block {
namespace {

namespace fixture = ckd::fixture;
using test::Must;
using test::TempDir;
using ::testing::HasSubstr;

constexpr uint32_t kTrack = fixture::kTrackSize;

class CckdTest : public ::testing::Test {
 protected:
  // Each call writes a new numbered file, so images opened earlier keep theirs. The message is
  // filled in on success too.
  std::unique_ptr<Image> open(const std::string& bytes, std::string* message = nullptr) {
    const std::string path = dir_.Write(fmt::format("volume{}", ++files_), bytes);
    EngineError error;
    std::unique_ptr<Image> image = open_image(path, {.format = "cckd"}, error);
    if (message != nullptr) *message = error.message();
    return image;
  }

  std::string read_all(Image& image) {
    std::string bytes(image.length(), '\0');
    // One read over the whole length crosses the header and each track boundary.
    EXPECT_EQ(image.read(0, std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())), 0);
    return bytes;
  }

  // What the library's conversion to a plain image makes of the volume.
  std::string converted(const std::string& bytes) {
    // The source takes the same number as the target, as the counter goes up only here.
    const std::string target = dir_.Path(fmt::format("plain{}", ++files_));
    Must(ckd::Convert(dir_.Write(fmt::format("source{}", files_), bytes), target,
                      ckd::kFormatPlain));
    return Must(ReadFile(target));
  }

  TempDir dir_;
  int files_ = 0;
};

// Three cylinders of two heads make 6 tracks: 0 to 2 with images, 3 and 4 null with set lengths,
// and 5 left as the fixture makes it.
fixture::CompressedImage sample_volume() {
  fixture::CompressedImage volume{.cylinders = 3};
  volume.images[0] = fixture::StoredImage(fixture::Track(0, {"stored", "as it is"}), 0);
  volume.images[1] = fixture::StoredImage(fixture::Track(1, {std::string(200, 'z')}), 1);
  volume.images[2] = fixture::StoredImage(fixture::Track(2, {std::string(150, 'b')}), 2);
  volume.null_lengths[3] = 1;
  volume.null_lengths[4] = 5;
  return volume;
}

// Compares with the library's own converter in all four pairings of offset width and byte order.
TEST_F(CckdTest, EveryFormReadsAsItsPlainConversion) {
  for (const bool wide : {false, true}) {
    for (const bool big_endian : {false, true}) {
      SCOPED_TRACE(fmt::format("wide {} big-endian {}", wide, big_endian));
      fixture::CompressedImage volume = sample_volume();
      volume.wide = wide;
      volume.big_endian = big_endian;
      const std::string bytes = volume.Build();
      std::unique_ptr<Image> image = open(bytes);
      ASSERT_NE(image, nullptr);
      EXPECT_TRUE(image->read_only());
      EXPECT_EQ(image->length(), 512 + 6 * kTrack);
      const std::string presented = read_all(*image);
      EXPECT_EQ(presented, converted(bytes));
      EXPECT_EQ(presented.substr(0, 8), "CKD_P370");
      EXPECT_EQ(presented.substr(17, 3), std::string(3, '\0'));
    }
  }
}

TEST_F(CckdTest, NullTracksTakeTheFormatThatFitsTheTrack) {
  // Length 5 on a header format of 0: R0, an empty R1 and the end marker.
  fixture::CompressedImage volume{.cylinders = 1};
  volume.null_lengths[0] = 5;
  volume.null_lengths[1] = 2;  // does not fit 512-byte tracks: the header's format
  std::unique_ptr<Image> image = open(volume.Build());
  ASSERT_NE(image, nullptr);
  const std::string presented = read_all(*image);
  const auto used = [](const std::string& track) { return AsText(ckd::UsedBytes(AsBytes(track))); };
  EXPECT_EQ(used(presented.substr(512, kTrack)),
            AsText(ckd::NullTrack(0, 0, ckd::kNullWithEndOfFile)));
  // 5 bytes of home address, 16 of R0, 8 of the empty R1's count and 8 of end marker make 37.
  EXPECT_EQ(used(presented.substr(512, kTrack)).size(), 37u);
  EXPECT_EQ(used(presented.substr(512 + kTrack, kTrack)),
            AsText(ckd::NullTrack(0, 1, ckd::kNullWithEndOfFile)));
}

TEST_F(CckdTest, OpenRefusesWhatIsNotAVolumeItCanPresent) {
  const std::string good = sample_volume().Build();
  // Overwrites as many bytes as it is given, so the size of the file and the other offsets stay.
  const auto with = [&](size_t at, std::string bytes) {
    std::string copy = good;
    return copy.replace(at, bytes.size(), bytes);
  };
  const auto number = [](uint64_t value, size_t width) {
    std::string bytes(width, '\0');
    fixture::PutNumber(bytes, 0, value, width);
    return bytes;
  };
  fixture::CompressedImage big_null = sample_volume();
  // A multiple of 512 within the size limit, so it passes the geometry check, yet 125 bytes short
  // of the 49277 that format 2 needs.
  big_null.track_size = 49152;
  big_null.null_format = 2;
  // Messages are compared whole. Cut to 700 bytes, the file still has its first 512-byte header
  // but not all of the second. Placed 100 bytes before the end, the level 2 table starts inside
  // the file and runs past it.
  const std::pair<std::string, std::string> cases[] = {
      {with(0, "CKD_S370"),
       "a CCKD shadow file is not a volume; shadow files are not supported "
       "- merge them into their base first"},
      {with(0, "CKD_P370"), "not a compressed CKD volume (CKD_C370, CKD_C064)"},
      {good.substr(0, 700), "cannot read the CCKD headers: Input/output error"},
      {with(12, number(1000, 4)), "CCKD header: 2 heads, 1000-byte tracks"},
      {with(8, number(0, 4)), "CCKD header: 0 heads, 512-byte tracks"},
      {with(520, number(128, 4)), "CCKD header: level 2 tables of 128 entries"},
      {with(552, number(0, 4)),
       "CCKD header: 0 cylinders of 2 heads and a level 1 table of 1 "
       "entries"},
      {with(516, number(2, 4)),
       "CCKD header: 3 cylinders of 2 heads and a level 1 table of 2 "
       "entries"},
      {with(556, "\x03"), "CCKD header: null-track format 3"},
      {big_null.Build(), "CCKD header: null-track format 2 does not fit a track of 49152 bytes"},
      {with(1024, number(0xffffffff, 4)),
       "level 1 entry 0 refers to a base file, which only a shadow file does"},
      {with(1024, number(good.size() - 100, 4)), "level 2 table 0 lies outside the file"},
  };
  for (const auto& [bytes, message] : cases) {
    SCOPED_TRACE(message);
    std::string got;
    EXPECT_EQ(open(bytes, &got), nullptr);
    EXPECT_EQ(got, message);
  }

  // A track image that reaches past the end of the file. The level 2 table follows the level 1
  // table's one entry.
  std::string cut = good;
  const size_t level2 = 1024 + 4;
  const uint32_t first = LoadNumber<uint32_t>(&cut[level2], std::endian::little);
  // An entry is a 4-byte offset and then a 2-byte length. The length set here is one more than the
  // bytes from the image's start to the end of the file.
  cut.replace(level2 + 4, 2, number(cut.size() - first + 1, 2));
  std::string got;
  EXPECT_EQ(open(cut, &got), nullptr);
  EXPECT_EQ(got, fmt::format("track 0: {} bytes at {} is not a track image in this file",
                             cut.size() - first + 1, first));
}

TEST_F(CckdTest, AVolumeThatWasNotClosedOpensWithAWarning) {
  std::string bytes = sample_volume().Build();
  // Sets the one flag and keeps the other option bits, which also give the byte order.
  bytes[515] |= 0x80;
  ::testing::internal::CaptureStderr();
  EXPECT_NE(open(bytes), nullptr);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("was not closed by the emulator that wrote it"));
}

TEST_F(CckdTest, ABadTrackFailsItsReadsAndIsTriedAgain) {
  fixture::CompressedImage volume = sample_volume();
  std::string track0 = volume.images[0];
  // Byte 0 is the compression, bytes 1 and 2 the cylinder, 3 and 4 the head, so the head reads
  // 7f00. open() does not look into track images, so the volume still opens.
  volume.images[0][3] = 0x7f;  // the head of another track
  const std::string path = dir_.Write("bad", volume.Build());
  EngineError error;
  std::unique_ptr<Image> image = open_image(path, {.format = "cckd"}, error);
  ASSERT_NE(image, nullptr) << error.message();
  uint8_t byte[1];
  {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(image->read(512, byte), -EIO);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                HasSubstr("cckd: track 0: the image at 3076 has home address 00 0000 7f00"));
  }
  // Six tracks end at 3584, so this is the first byte past the end.
  EXPECT_EQ(image->read(512 + 6 * kTrack, byte), -EIO);
  EXPECT_EQ(image->read(512 + kTrack, byte), 0);

  // Mended in place, the track reads: the failure was not cached.
  std::string bytes = Must(ReadFile(path));
  // The good image is as long as the bad one, so the tables still hold.
  bytes.replace(bytes.find(volume.images[0]), track0.size(), track0);
  Must(WriteFile(path, bytes));
  EXPECT_EQ(image->read(512 + 5, byte), 0);
}

TEST_F(CckdTest, ANinthTrackEvictsTheLeastRecentlyRead) {
  // Ten tracks, of which nine have images, one more than the cache's slots. The images are stored
  // uncompressed, so that their data can be found and replaced in the file.
  fixture::CompressedImage volume{.cylinders = 5};
  for (uint32_t track = 0; track < 9; ++track) {
    volume.images[track] = fixture::StoredImage(fixture::Track(track, {"old!"}), 0);
  }
  const std::string path = dir_.Write("lru", volume.Build());
  EngineError error;
  std::unique_ptr<Image> image = open_image(path, {.format = "cckd"}, error);
  ASSERT_NE(image, nullptr) << error.message();
  // Record 1's data of a track: home address, R0 (8 + 8), count (8).
  const auto data_of = [&](uint32_t track) {
    std::string data(4, '\0');
    EXPECT_EQ(image->read(512 + track * kTrack + 29,
                          std::span(reinterpret_cast<uint8_t*>(data.data()), 4)),
              0);
    return data;
  };
  for (uint32_t track = 0; track < 8; ++track) data_of(track);
  data_of(0);  // track 1 is now the least recently read
  std::string bytes = Must(ReadFile(path));
  // The search goes on from the replaced bytes, which no longer match, so the loop ends.
  for (size_t at = 0; (at = bytes.find("old!", at)) != std::string::npos;)
    bytes.replace(at, 4, "new!");
  Must(WriteFile(path, bytes));

  EXPECT_EQ(data_of(8), "new!");
  // These reads come before that of track 1, whose miss evicts a track in turn.
  for (uint32_t track : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(data_of(track), "old!") << track;
  EXPECT_EQ(data_of(1), "new!");  // evicted by track 8
}

TEST_F(CckdTest, AWritableDriveOnAVolumeIsReadOnly) {
  const std::string path = dir_.Write("volume", sample_volume().Build());
  EngineError error;
  // With no format given, the driver is picked by probing, and the options do not ask for
  // read-only.
  std::unique_ptr<Image> image = open_image(path, {}, error);
  ASSERT_NE(image, nullptr) << error.message();
  EXPECT_TRUE(image->read_only());
  const uint8_t byte[1] = {1};
  EXPECT_EQ(image->write(0, byte), -EROFS);
  // Probing recognised it, and no writer's lock keeps another engine from it.
  EXPECT_NE(open_image(path, {}, error), nullptr);
}

}  // namespace
}  // namespace tormel::engine::block
