/*
 * Runs channel programs against a tormel-eckd volume and compares the ending status, the sense
 * bytes and the bytes left in the image file with what is expected. Program lays CCWs and their
 * data out in guest memory, with helpers that encode track addresses, and EckdTest brings up the
 * rig, starts the program at kCcwsAt and keeps the sense data. Tests prepare tracks with format,
 * look at them through the channel with read_record, and look past the device with file_text. The
 * EckdTest cases run once on the main loop and once with an I/O thread. Programs share the same
 * guest addresses, so one must be run and its data examined before the next is laid out.
 */
#include "engine/hw/s390x/tormel_eckd.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include <map>
#include <random>

#include "engine/hw/s390x/css_rig.h"
#include "engine/hw/s390x/watched_image_fixture.h"
#include "engine/platform/test_support.h"
#include "pkg/ckd/test_image.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kCylinders = 3;
// The smallest image the device takes for this volume: the header plus one full slot per track.
// PropertiesAndImagesAreChecked uses kNeed and kNeed - 1 as the two sides of that limit.
constexpr uint64_t kNeed = kCkdHeaderSize + uint64_t{kCylinders} * kCkdHeads * kCkdTrackSize;
// Guest address where the argument bytes of a program begin. A new Program starts here again and
// overwrites the data of the one before it.
constexpr uint64_t kArgsAt = 0x10000;

using SenseBytes = std::pair<uint8_t, uint8_t>;

// Reads through a descriptor of its own, so it sees what has reached the file and not what the
// device still holds in its cache. A file that cannot be opened gives an empty string, because
// read on descriptor -1 returns -1 and ends the loop.
std::string file_text(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fd);
  return text;
}

// Lays out a channel program one CCW after the other, each with its argument bytes.
class Program {
 public:
  explicit Program(CssRig& rig) : rig_(rig) {}

  // A CCW whose data are `args` (or a buffer of `count` bytes when `args` is empty).
  Program& ccw(uint8_t cmd, uint8_t flags, std::vector<uint8_t> args, uint16_t count = 0) {
    const uint64_t data = kArgsAt + used_;
    std::copy(args.begin(), args.end(), rig_.at(data));
    // `count` matters only when there are no argument bytes; otherwise the CCW's length is the
    // number of bytes copied.
    const uint16_t length = args.empty() ? count : static_cast<uint16_t>(args.size());
    rig_.ccw1(kCcwsAt + 8 * ccws_++, cmd, flags, length, static_cast<uint32_t>(data));
    data_.push_back(data);
    // Rounds the area up to 8 bytes and leaves 8 more free: a length of 5 takes 16 bytes, a length
    // of 64 takes 72. Even a length of 0 moves on, so two CCWs never share an address.
    used_ += (length + 7) / 8 * 8 + 8;
    return *this;
  }
  // Transfers to the CCW with index `to_ccw` of this same program, counted from 0.
  Program& tic(uint32_t to_ccw) {
    rig_.ccw1(kCcwsAt + 8 * ccws_++, kCmdTic, 0, 0, kCcwsAt + 8 * to_ccw);
    // A TIC has no data, but it takes an entry so that data(i) keeps matching CCW i. read_record
    // asks for data(3) with its TIC at index 2.
    data_.push_back(0);
    return *this;
  }
  // The data area of CCW `i`.
  uint8_t* data(size_t i) { return rig_.at(data_[i]); }

 private:
  CssRig& rig_;
  unsigned ccws_ = 0;
  uint64_t used_ = 0;
  std::vector<uint64_t> data_;
};

// Encodes a track number as two bytes of cylinder, two of head and one of record. With 15 heads,
// track 17 is cylinder 1, head 2, so record 1 on it becomes 0 1 0 2 1.
std::vector<uint8_t> cchhr(uint32_t track, uint8_t r) {
  const uint32_t cylinder = track / kCkdHeads;
  return {static_cast<uint8_t>(cylinder >> 8), static_cast<uint8_t>(cylinder), 0,
          static_cast<uint8_t>(track % kCkdHeads), r};
}
// Two zero bytes and then cylinder and head; the record byte of cchhr is left off. Track 17 gives
// 0 0 0 1 0 2.
std::vector<uint8_t> seek_args(uint32_t track) {
  std::vector<uint8_t> args = {0, 0};
  const auto id = cchhr(track, 0);
  args.insert(args.end(), id.begin(), id.begin() + 4);
  return args;
}
// The permission sits in the top two bits of byte 0, so 1 becomes 0x40 and 3 becomes 0xC0. Bytes 8
// to 11 hold the first track and bytes 12 to 15 the last one, which still belongs to the extent.
std::vector<uint8_t> extent_args(uint8_t permission, uint32_t first, uint32_t last) {
  std::vector<uint8_t> args(16);
  args[0] = permission << 6;
  const auto a = cchhr(first, 0);
  const auto b = cchhr(last, 0);
  std::copy(a.begin(), a.begin() + 4, args.begin() + 8);
  std::copy(b.begin(), b.begin() + 4, args.begin() + 12);
  return args;
}
// The track goes to bytes 8 to 11 and the record to byte 12. Byte 3 stays 1 whatever follows, also
// when format chains several writes behind one LOCATE.
std::vector<uint8_t> locate_args(uint8_t operation, uint32_t track, uint8_t record) {
  std::vector<uint8_t> args(16);
  args[0] = operation;
  args[3] = 1;
  const auto id = cchhr(track, 0);
  std::copy(id.begin(), id.begin() + 4, args.begin() + 8);
  args[12] = record;
  return args;
}
// The eight count bytes and then the data: address, a key length of 0 and a big-endian data
// length. "alpha" as record 1 of track 17 becomes 0 1 0 2 1 0 0 5 followed by the five letters,
// the same bytes the first test looks for in the image.
std::vector<uint8_t> count_args(uint32_t track, uint8_t r, std::string_view data) {
  std::vector<uint8_t> args = cchhr(track, r);
  args.push_back(0);
  args.push_back(static_cast<uint8_t>(data.size() >> 8));
  args.push_back(static_cast<uint8_t>(data.size()));
  args.insert(args.end(), data.begin(), data.end());
  return args;
}

// The parameter says whether the device gets an I/O thread. With one, block I/O can be deferred
// and read-ahead takes place, so some expectations below depend on GetParam().
class EckdTest : public ::testing::TestWithParam<bool> {
 protected:
  // A fatal assertion inside start only leaves start, so the macro is what stops the test when the
  // rig does not come up.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(blank_image(dir_, kNeed, "v.ckd"))); }

  void start(const std::string& path, std::string drive_options = ",format=raw",
             std::string device_options = {}) {
    // The old machine must be gone before a new one opens the image, since
    // ReadOnlyVolumeRefusesEveryWrite starts again on the same path. The pointers taken from the
    // old rig are replaced below and must not be used in between.
    rig_.reset();
    path_ = path;
    std::vector<std::string> arguments = {
        "-drive", "if=none,id=d0,file=" + path + drive_options, "-device",
        fmt::format("tormel-eckd,id=dasd,drive=d0,devno=fe.0.0100,cylinders={},cache-tracks=4,"
                    "read-ahead=2{}{}",
                    kCylinders, GetParam() ? ",iothread=io0" : "", device_options)};
    // Put at the front so that io0 is defined before the device that names it.
    if (GetParam()) arguments.insert(arguments.begin(), {"-object", "iothread,id=io0"});
    rig_ = std::make_unique<CssRig>(arguments);
    ASSERT_TRUE(rig_->ok());
    eckd_ = rig_->machine().assembly().all<TormelEckdDevice>().at(0);
    sch_ = eckd_->subchannel();
    rig_->enable(*sch_);
    image_ = watch_drive(*rig_->machine().assembly().all<block::Drive>().at(0));
  }

  CssRig& rig() { return *rig_; }
  Program program() { return Program(rig()); }

  // Runs the program laid out at kCcwsAt; a unit check's sense bytes are kept in `sense_`.
  Scsw run() {
    const Scsw scsw = rig().run(*sch_, kCcwsAt);
    // Copied after every run, however it ended, so sense() speaks of the latest program, including
    // those that format and read_record run.
    sense_ = sch_->sense_data;
    return scsw;
  }
  SenseBytes sense() const { return {sense_[0], sense_[1]}; }

  // Formats `track` with records holding the texts, through WRITE RECORD ZERO and WRITE COUNT
  // KEY AND DATA.
  void format(uint32_t track, const std::vector<std::string>& records) {
    Program p = program();
    // One chain does the whole track: the extent covers the volume, LOCATE operation 3 starts at
    // record 0, R0 gets eight zero bytes, and one CCW follows per text. Chaining stops at the last
    // CCW, which is the one for R0 when `records` is empty.
    p.ccw(0x63, kChainCommand, extent_args(0, 0, kCylinders * kCkdHeads - 1))
        .ccw(0x47, kChainCommand, locate_args(3, track, 0))
        .ccw(0x15, records.empty() ? 0 : kChainCommand, count_args(track, 0, std::string(8, '\0')));
    for (size_t i = 0; i < records.size(); ++i) {
      p.ccw(0x1D, i + 1 < records.size() ? kChainCommand : 0,
            count_args(track, static_cast<uint8_t>(i + 1), records[i]));
    }
    ASSERT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  }

  // READ DATA of record `r` on `track` after a SEEK and a SEARCH loop.
  std::pair<Scsw, std::string> read_record(uint32_t track, uint8_t r, uint16_t length = 64) {
    Program p = program();
    // SEARCH skips the TIC when the record matches; otherwise the TIC goes back to the search,
    // which tries the next record. READ DATA is therefore reached only for the right record, and a
    // record the track lacks ends in a program check at the TIC limit.
    p.ccw(0x07, kChainCommand, seek_args(track))
        .ccw(0x31, kChainCommand, cchhr(track, r))
        .tic(1)
        .ccw(0x06, kSuppressLength, {}, length);
    const Scsw scsw = run();
    const uint8_t* data = p.data(3);
    // The residual count tells how much arrived: "beta" read with a length of 64 leaves 60, so 4
    // bytes are returned. Length suppression on the read lets such a short record end normally.
    return {scsw, std::string(data, data + length - scsw.count)};
  }

  test::TempDir dir_;
  std::string path_;
  std::unique_ptr<CssRig> rig_;
  TormelEckdDevice* eckd_ = nullptr;
  Subchannel* sch_ = nullptr;
  // Records the reads and writes that reach the image, and can make them fail or hold them back.
  // start fetches it anew for each rig.
  WatchedImage* image_ = nullptr;
  std::array<uint8_t, kSenseBytes> sense_{};
};

TEST_P(EckdTest, BlankVolumeGetsAHeaderAndKeepsWhatIsWritten) {
  // Kept until the last check, which shows that writing tracks leaves the header as it was.
  const std::string header = file_text(path_).substr(0, 24);
  EXPECT_EQ(header.substr(0, 8), "CKD_P370");
  EXPECT_EQ(header[8], 15);
  EXPECT_EQ(header.substr(20, 4), "TORM");
  format(17, {"alpha", "beta"});
  const auto [scsw, data] = read_record(17, 2);
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(data, "beta");

  // The image holds the track as written: home address, R0, the two records, the end marker.
  const std::string image = file_text(path_);
  // Offsets within the slot: home address at 0, R0's count at 5 and data at 13, record 1's count
  // at 21 and data at 29, record 2's count at 34 and data at 42. The end marker follows "beta" at
  // 46.
  const std::string track = image.substr(kCkdHeaderSize + 17 * kCkdTrackSize, 60);
  EXPECT_EQ(track.substr(0, 5), std::string("\0\0\x01\0\x02", 5));
  EXPECT_EQ(track.substr(21, 8), std::string("\0\x01\0\x02\x01\0\0\x05", 8));
  EXPECT_EQ(track.substr(29, 5), "alpha");
  EXPECT_EQ(track.substr(42, 4), "beta");
  EXPECT_EQ(track.substr(46, 8), std::string(8, '\xff'));
  EXPECT_EQ(image.substr(0, 24), header);
}

TEST_P(EckdTest, ProgramsEndAsTheCommandsSay) {
  format(0, {"ipl record"});
  format(4, {"one", "two"});
  // `sense` is compared only for cases that expect a unit check; in the others it is a filler.
  struct Case {
    const char* name;
    std::function<void(Program&)> lay_out;
    uint8_t dstat;
    uint8_t cstat;
    SenseBytes sense;
  };
  const uint8_t kEnd = kChannelEnd | kDeviceEnd;
  // Most cases aim at track 4, and the extents 0 to 3 and 5 to 9 leave it out by one track on
  // either side. Heads run from 0 to 14 and cylinders from 0 to 2, so head 15 and cylinder 9 are
  // refused, with different sense bits. The endless search is ended by the channel and not by the
  // device, hence a program check with no device status.
  const Case cases[] = {
      {"read data before any orientation",
       [](Program& p) { p.ccw(0x06, 0, {}, 8); }, kUnitCheck, 0, {0x80, 0}},
      {"search for a record the track lacks loops to the TIC limit",
       [](Program& p) { p.ccw(0x07, kChainCommand, seek_args(4)).ccw(0x31, kChainCommand, cchhr(4, 9)).tic(1).ccw(0x06, 0, {}, 8); },
       0, kProgramCheck, {0, 0}},
      {"permission 01 protects every write",
       [](Program& p) { p.ccw(0x63, kChainCommand, extent_args(1, 0, 44)).ccw(0x47, kChainCommand, locate_args(1, 4, 1)).ccw(0x05, 0, {'x'}); },
       kUnitCheck, 0, {0, 0x04}},
      {"write count key and data outside the extent",
       [](Program& p) { p.ccw(0x63, kChainCommand, extent_args(0, 0, 3)).ccw(0x1D, 0, count_args(4, 3, "three")); },
       kUnitCheck, 0, {0, 0x04}},
      {"write record zero outside the extent",
       [](Program& p) { p.ccw(0x63, kChainCommand, extent_args(0, 5, 9)).ccw(0x15, 0, count_args(4, 0, std::string(8, '\0'))); },
       kUnitCheck, 0, {0, 0x04}},
      {"locate outside the extent",
       [](Program& p) { p.ccw(0x63, kChainCommand, extent_args(0, 5, 9)).ccw(0x47, 0, locate_args(6, 4, 1)); },
       kUnitCheck, 0, {0, 0x04}},
      {"locate without define extent",
       [](Program& p) { p.ccw(0x47, 0, locate_args(6, 4, 1)); }, kUnitCheck, 0, {0x80, 0}},
      {"seek orients to record 1", [](Program& p) { p.ccw(0x07, kChainCommand, seek_args(4)).ccw(0x06, 0, {}, 8); },
       kEnd, 0, {0, 0}},
      {"head 15 is no track address",
       [](Program& p) { p.ccw(0x07, 0, {0, 0, 0, 0, 0, 15}); }, kUnitCheck, 0, {0, 0x40}},
      {"cylinder beyond the volume",
       [](Program& p) { p.ccw(0x07, 0, {0, 0, 0, 9, 0, 0}); }, kUnitCheck, 0, {0, 0x20}},
      {"set path group function 0x60", [](Program& p) { p.ccw(0xAF, 0, std::vector<uint8_t>(12, 0xE0)); },
       kUnitCheck, 0, {0x80, 0}},
      {"unknown command", [](Program& p) { p.ccw(0x99, 0, {}, 8); }, kUnitCheck, 0, {0x80, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p = program();
    c.lay_out(p);
    const Scsw scsw = run();
    EXPECT_EQ(scsw.dstat, c.dstat);
    EXPECT_EQ(scsw.cstat, c.cstat);
    if (c.dstat == kUnitCheck) {
      EXPECT_EQ(sense(), c.sense);
      // Byte 27 is expected to be the same for all unit checks of the table, whichever command was
      // refused.
      EXPECT_EQ(sense_[27], 0x80);
    }
  }
  // "No such record" ended normally because SEEK alone reads nothing; READ DATA on record 1 of
  // an empty track is a no-record-found unit check.
  format(5, {});
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(5)).ccw(0x06, 0, {}, 8);
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0, 0x08));
}

TEST_P(EckdTest, PermittedWritesLocateAndReadIpl) {
  format(0, {"ipl text"});
  format(4, {"one", "two"});
  // Permission 1 is left out because the table in ProgramsEndAsTheCommandsSay expects it to refuse
  // writes. The digit written differs in each pass, so a value left from the pass before cannot
  // satisfy the check.
  for (const uint8_t permission : {0, 2, 3}) {
    SCOPED_TRACE(permission);
    Program p = program();
    p.ccw(0x63, kChainCommand, extent_args(permission, 0, 44))
        .ccw(0x47, kChainCommand, locate_args(1, 4, 0))  // record 0 orients to record 1
        .ccw(0x05, 0, {'O', 'N', static_cast<uint8_t>('0' + permission)});
    EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
    EXPECT_EQ(read_record(4, 1).second, std::string("ON") + char('0' + permission));
  }
  Program ipl = program();
  // Needs no SEEK: the command goes to record 1 of track 0 by itself. Length suppression covers
  // the difference between 64 bytes asked for and 8 bytes present.
  ipl.ccw(0x02, kSuppressLength, {}, 64);
  const Scsw scsw = run();
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(std::string(ipl.data(0), ipl.data(0) + 8), "ipl text");

  // LOCATE operation 3 erases the track to R0 before the first record.
  Program erase = program();
  // Unlike format, this program writes no R0, so the new record 1 has to follow the R0 already on
  // the track.
  erase.ccw(0x63, kChainCommand, extent_args(0, 0, 44))
      .ccw(0x47, kChainCommand, locate_args(3, 4, 1))
      .ccw(0x1D, 0, count_args(4, 1, "fresh"));
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(read_record(4, 1).second, "fresh");
  EXPECT_EQ(read_record(4, 2).first.cstat, kProgramCheck);  // record 2 is gone
}

TEST_P(EckdTest, PathGroupAndCharacteristics) {
  Program p = program();
  std::vector<uint8_t> id(12, 0x05);
  id[0] = 0xE0;  // multipath, function 0x60: refused, the multipath bit kept
  p.ccw(0xAF, 0, id);
  EXPECT_EQ(run().dstat, kUnitCheck);
  Program sense_group = program();
  // Runs after the refused command to show what that command left behind in the path group state.
  sense_group.ccw(0x34, 0, {}, 12);
  run();
  EXPECT_EQ(*sense_group.data(0), 0x88);

  // The two sides of the limit of the 16-bit cylinder field at offset 12. 65533 still fits there
  // and the 32-bit field at offset 60 stays 0; from 65534 on, the short field holds 0xFFFE and the
  // long one the real number.
  for (const auto& [cylinders, low, high] :
       {std::tuple{65533u, 65533u, 0u}, std::tuple{65534u, 0xFFFEu, 65534u}}) {
    SCOPED_TRACE(cylinders);
    // No drive is attached, so volumes of this size can be asked for their characteristics without
    // an image to match.
    CssRig big({"-device", fmt::format("tormel-eckd,devno=fe.0.0200,cylinders={},serial=ABCDEFGHIJKL",
                                       cylinders)});
    ASSERT_TRUE(big.ok());
    Subchannel* sch = big.css().find(0, 0);
    big.enable(*sch);
    big.ccw1(kCcwsAt, 0x64, kChainCommand, 64, 0x9000);
    big.ccw1(kCcwsAt + 8, 0xFA, 0, 256, 0xA000);
    EXPECT_EQ(big.run(*sch, kCcwsAt).dstat, kChannelEnd | kDeviceEnd);
    EXPECT_EQ(load_be<uint16_t>(big.at(0x9000 + 12)), low);
    EXPECT_EQ(load_be<uint32_t>(big.at(0x9000 + 60)), high);
    EXPECT_EQ(load_be<uint16_t>(big.at(0x9000 + 3)), 0x3390);
    // Serial in EBCDIC, exactly 12 bytes, then the device number.
    EXPECT_THAT(std::vector<uint8_t>(big.at(0xA000 + 18), big.at(0xA000 + 32)),
                ElementsAre(0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2,
                            0xD3, 0x02, 0x00));
    EXPECT_THAT(std::vector<uint8_t>(big.at(0xA000 + 4), big.at(0xA000 + 10)),
                ElementsAre(0xF3, 0xF3, 0xF9, 0xF0, 0, 0));
  }
}

TEST_P(EckdTest, NeverWrittenTrackReadsEmptyAndStaysUnwritten) {
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(9)).ccw(0x16, 0, {}, 8);  // READ RECORD ZERO
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  // Showing an all-zero slot as a formatted, empty track must not mark it as changed, or a mere
  // read would end in a write-back.
  EXPECT_TRUE(image_->writes.empty());
  const std::string image = file_text(path_);
  EXPECT_EQ(image.substr(kCkdHeaderSize + 9 * kCkdTrackSize, 64), std::string(64, '\0'));
}

TEST_P(EckdTest, ReadAheadFetchesTheNextTrackWithTheRequestedOne) {
  // Reads of tracks never seen: 20 brings 21 along on an I/O thread (read-ahead 2); the last
  // track of the volume has nothing after it; a track already cached ends the read-ahead.
  image_->reads.clear();
  read_record(20, 1);
  read_record(21, 1);
  EXPECT_EQ(image_->reads.size(), GetParam() ? 1u : 2u);
  read_record(kCylinders * kCkdHeads - 1, 1);
  EXPECT_EQ(image_->reads.size(), GetParam() ? 2u : 3u);
  read_record(30, 1);  // with read-ahead: 30 and 31
  image_->reads.clear();
  read_record(29, 1);  // 30 is cached: 29 alone
  EXPECT_EQ(image_->reads.size(), 1u);
  if (GetParam()) {
    // `reads` counts in units of 512 bytes. A read shorter than two slots shows that track 30 was
    // not fetched again.
    EXPECT_LT(image_->reads[0] * 512, 2 * kCkdTrackSize);
    // The four reads are those started for tracks 20, 44, 30 and 29; track 21 came along with 20.
    EXPECT_EQ(std::stoull(*eckd_->property("stat-vsap-reads")), 4u);
  }
}

TEST_P(EckdTest, FailedWriteBackIsAnEquipmentCheckOnTheLastCommand) {
  format(2, {"kept"});
  image_->fail_writes = true;
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(2))
      .ccw(0x31, kChainCommand, cchhr(2, 1))
      .tic(1)
      .ccw(0x05, 0, {'l', 'o', 's', 't'});
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0x10, 0));
  // Once the drive writes again, the next write-back puts the track in the image.
  image_->fail_writes = false;
  // Writes another track on purpose: track 2 must have stayed marked as changed after the failure,
  // so that this write-back takes it along.
  format(3, {"other"});
  const std::string image = file_text(path_);
  // 29 is where the data of record 1 begin: 5 bytes of home address, 16 of R0 and 8 of count.
  EXPECT_EQ(image.substr(kCkdHeaderSize + 2 * kCkdTrackSize + 29, 4), "lost");
}

TEST_P(EckdTest, FailedReadIsAnEquipmentCheckOnceAndReadAgainLater) {
  format(6, {"sixth"});
  // Push track 6 out of the four slots.
  for (uint32_t track : {20u, 23u, 26u, 29u}) read_record(track, 1);
  image_->fail_reads = 1;
  const auto failed = read_record(6, 1);
  EXPECT_EQ(failed.first.dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0x10, 0));
  // The failed attempt must leave nothing in the cache for track 6, or this read would be answered
  // from it instead of from the image.
  EXPECT_EQ(read_record(6, 1).second, "sixth");
}

TEST_P(EckdTest, HaltWhileTheWriteBackIsDeferredStillWritesTheTrack) {
  if (!GetParam()) GTEST_SKIP() << "only an I/O thread defers the write-back";
  format(8, {"before"});
  // Holds the write back, so the program is certain to be still waiting when the halt arrives.
  image_->close_gate();
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(8))
      .ccw(0x31, kChainCommand, cchhr(8, 1))
      .tic(1)
      .ccw(0x05, 0, {'a', 'f', 't', 'e', 'r', '!'});
  ASSERT_EQ(rig().start(*sch_, kCcwsAt), cc(0));
  ASSERT_TRUE(sch_->ccw_deferred);
  ASSERT_EQ(rig().css().hsch(sch_->sch_id_word()), cc(0));
  ASSERT_TRUE(rig().harness().wait_io(kIoPatienceNs));
  // The halted program reports device end without channel end, while its write is still held at
  // the gate.
  EXPECT_EQ(rig().test(*sch_).second.dstat, kDeviceEnd);
  image_->open_gate();
  // Polled, since the write finishes on the I/O thread some time after the gate opens.
  const auto written = [&] {
    return file_text(path_).substr(kCkdHeaderSize + 8 * kCkdTrackSize + 29, 6) == "after!";
  };
  EXPECT_TRUE(turn_until(written));
  // The next program finds the device idle and the track as written.
  EXPECT_EQ(read_record(8, 1).second.substr(0, 6), "after!");
}

TEST_P(EckdTest, VolumeFromTheImageLibraryReadsAndWritesInPlace) {
  namespace fixture = ckd::fixture;
  constexpr uint32_t kTrack = 4096;
  std::vector<std::string> tracks(kCylinders * kCkdHeads);
  // Tracks without records first; only tracks 1 and 2 get some, so the final comparison also shows
  // that the rest stayed empty.
  for (uint32_t t = 0; t < tracks.size(); ++t) tracks[t] = fixture::Track(t, {}, kCkdHeads);
  tracks[1] = fixture::Track(1, {"alpha", "beta"}, kCkdHeads);
  tracks[2] = fixture::Track(2, {"gamma"}, kCkdHeads);
  const std::string volume = fixture::PlainImage(tracks, kTrack, kCkdHeads);
  const std::string path = dir_.Path("lib.ckd");
  {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_EQ(write(fd, volume.data(), volume.size()), static_cast<ssize_t>(volume.size()));
    close(fd);
  }
  ASSERT_NO_FATAL_FAILURE(start(path));
  EXPECT_EQ(read_record(1, 2).second, "beta");
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(1))
      .ccw(0x31, kChainCommand, cchhr(1, 1))
      .tic(1)
      .ccw(0x05, 0, {'A', 'L', 'P', 'H', 'A'});
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  // Neighbouring tracks share a 4 KiB region: writing track 2 must not put back track 1's old
  // bytes.
  Program q = program();
  q.ccw(0x07, kChainCommand, seek_args(2))
      .ccw(0x31, kChainCommand, cchhr(2, 1))
      .tic(1)
      .ccw(0x05, 0, {'G', 'A', 'M', 'M', 'A'});
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);

  tracks[1] = fixture::Track(1, {"ALPHA", "beta"}, kCkdHeads);
  tracks[2] = fixture::Track(2, {"GAMMA"}, kCkdHeads);
  const std::vector<std::string> expected =
      test::Must(fixture::ReadTracks(fixture::PlainImage(tracks, kTrack, kCkdHeads)));
  const std::string now = file_text(path);
  // The header is compared byte for byte, the tracks through the library's reader, against an
  // image it builds from the new texts.
  EXPECT_EQ(now.substr(0, 512), volume.substr(0, 512));
  EXPECT_EQ(test::Must(fixture::ReadTracks(now)), expected);
}

TEST_P(EckdTest, ReadOnlyVolumeRefusesEveryWrite) {
  format(1, {"frozen"});
  // Closes the writable machine first, so that the read-only one starts from an image that already
  // has its header and the record.
  rig_.reset();
  ASSERT_NO_FATAL_FAILURE(start(path_, ",format=raw,readonly=on"));
  EXPECT_EQ(read_record(1, 1).second, "frozen");
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(1))
      .ccw(0x31, kChainCommand, cchhr(1, 1))
      .tic(1)
      .ccw(0x05, 0, {'x'});
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0, 0x04));
  Program q = program();
  // There is no SEEK before this write, yet the expected sense is write protection and not the
  // 0x80 of a command without orientation: the read-only check comes first.
  q.ccw(0x1D, 0, count_args(1, 2, "more"));
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0, 0x04));
  EXPECT_TRUE(image_->writes.empty());
}

// A volume of 4 KiB tracks from the image library: neighbouring tracks share regions.
std::string library_volume(const test::TempDir& dir, std::vector<std::string>& tracks,
                           const char* name = "lib.ckd") {
  namespace fixture = ckd::fixture;
  const std::string volume = fixture::PlainImage(tracks, 4096, kCkdHeads);
  const std::string path = dir.Path(name);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  // Not ASSERT, because fatal assertions can only be used in functions that return void.
  EXPECT_EQ(write(fd, volume.data(), volume.size()), static_cast<ssize_t>(volume.size()));
  close(fd);
  return path;
}

TEST_P(EckdTest, RandomWritesToNeighbouringTracksMatchAModel) {
  namespace fixture = ckd::fixture;
  std::vector<std::string> tracks(kCylinders * kCkdHeads);
  std::map<uint32_t, std::string> model;
  for (uint32_t t = 0; t < tracks.size(); ++t) {
    // A different letter for neighbouring tracks, such as 'i' for track 8 and 'j' for track 9, so
    // bytes put back from the wrong track show up.
    model[t] = std::string(64, static_cast<char>('a' + t % 26));
    tracks[t] = fixture::Track(t, {model[t]}, kCkdHeads);
  }
  ASSERT_NO_FATAL_FAILURE(start(library_volume(dir_, tracks)));
  // First the case that goes wrong when a cached neighbour's copy is stale: 8 read, 9 written,
  // 8 written; then a seeded mix. The image is compared after every program.
  std::mt19937 random(52);
  for (int step = 0; step < 120; ++step) {
    // Steps 0, 1 and 2 write tracks 8, 9 and 8; later steps pick from 8 to 16. Nine tracks compete
    // for four cache slots, so hits, misses and replacements all come up.
    const uint32_t track = step < 3 ? (step == 1 ? 9 : 8) : 8 + random() % 9;
    std::string data(64, '\0');
    for (char& c : data) c = static_cast<char>(random());
    Program p = program();
    p.ccw(0x07, kChainCommand, seek_args(track))
        .ccw(0x31, kChainCommand, cchhr(track, 1))
        .tic(1)
        .ccw(0x05, 0, std::vector<uint8_t>(data.begin(), data.end()));
    ASSERT_EQ(run().dstat, kChannelEnd | kDeviceEnd) << "step " << step;
    model[track] = data;
    const std::string image = file_text(path_);
    // All nine tracks are compared, not just the one written, to catch a write that disturbs a
    // neighbour. It also means a program may end only once its data are in the image.
    for (uint32_t t = 8; t <= 16; ++t) {
      ASSERT_EQ(image.substr(kCkdHeaderSize + t * 4096 + 29, 64), model[t])
          << "track " << t << " after step " << step;
    }
    // Every tenth step also reads through the channel, where the answer may come from the cache.
    // The probe draws from the same generator, so moving it changes the sequence of later steps.
    if (step % 10 == 9) {
      const uint32_t probe = 8 + random() % 9;
      ASSERT_EQ(read_record(probe, 1).second, model[probe]) << "step " << step;
    }
  }
  // With the device gone, the whole volume is compared, including the tracks outside 8 to 16 that
  // no step touched.
  rig_.reset();
  for (uint32_t t = 0; t < tracks.size(); ++t) tracks[t] = fixture::Track(t, {model[t]}, kCkdHeads);
  EXPECT_EQ(test::Must(fixture::ReadTracks(file_text(path_))),
            test::Must(fixture::ReadTracks(fixture::PlainImage(tracks, 4096, kCkdHeads))));
}

TEST_P(EckdTest, CompressedVolumeReadsLikeItsPlainFormAndIsFileProtected) {
  namespace fixture = ckd::fixture;
  fixture::CompressedImage compressed{.cylinders = kCylinders, .track_size = 4096,
                                      .heads = kCkdHeads};
  // Tracks 0, 7, 14 and so on up to 42 are stored and the others are left out of the image. Over
  // these tracks t % 3 takes the values 0, 1 and 2, so each storage form is read at least twice.
  for (uint32_t t = 0; t < kCylinders * kCkdHeads; t += 7) {
    compressed.images[t] =
        fixture::StoredImage(fixture::Track(t, {"track " + std::to_string(t)}, kCkdHeads), t % 3);
  }
  const std::string path = dir_.Path("v.cckd");
  {
    const std::string bytes = compressed.Build();
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  ASSERT_NO_FATAL_FAILURE(start(path, ",format=cckd,readonly=on"));
  for (uint32_t t = 0; t < kCylinders * kCkdHeads; t += 7) {
    SCOPED_TRACE(t);
    const auto [scsw, data] = read_record(t, 1);
    EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
    EXPECT_EQ(data, "track " + std::to_string(t));
  }
  Program p = program();
  p.ccw(0x07, kChainCommand, seek_args(7))
      .ccw(0x31, kChainCommand, cchhr(7, 1))
      .tic(1)
      .ccw(0x05, 0, {'x'});
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0, 0x04));
}

INSTANTIATE_TEST_SUITE_P(IoThread, EckdTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Thread" : "MainLoop"; });

TEST(EckdDeviceTest, PropertiesAndImagesAreChecked) {
  test::TempDir dir;
  const std::string blank = blank_image(dir, kNeed, "blank.ckd");
  // One byte short of the limit, to check the exact comparison.
  const std::string short_one = blank_image(dir, kNeed - 1, "short.ckd");
  struct Case {
    std::string drive;
    std::string device;
    std::string message;
  };
  // An empty `drive` means a device without a drive, where only the property is checked. The
  // property is added behind cylinders=3, so in the first case the later cylinders=0 is the one
  // that counts.
  const Case cases[] = {
      {"", "cylinders=0", "cylinders must be between 1 and 1182006"},
      {"", "cache-tracks=4,read-ahead=4", "read-ahead must be between 1 and 16, and below cache-tracks"},
      {"", "cu-type=0x3380", "cu-type must be 0x2107 or 0x3990"},
      {"", "serial=ABCDEFGHIJKLM", "serial must be at most 12 characters"},
      {short_one, "",
       fmt::format("image is {} bytes, need {} for 3 cylinders; create it at least that large",
                   kNeed - 1, kNeed)},
      {blank, ",readonly=on", "read-only image has no CKD header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments;
    std::string device = "tormel-eckd,devno=fe.0.0100,cylinders=3";
    if (!c.drive.empty()) {
      // This text is a marker for the drive, not a device option: it is added to the -drive
      // argument and never reaches the device.
      const bool read_only = c.device == ",readonly=on";
      arguments = {"-drive", "if=none,id=d0,format=raw,file=" + c.drive +
                                 (read_only ? ",readonly=on" : "")};
      device += ",drive=d0";
    } else {
      device += "," + c.device;
    }
    arguments.push_back("-device");
    arguments.push_back(device);
    CssRig rig(arguments, "", true);
    EXPECT_THAT(rig.error(), HasSubstr(c.message));
  }
  // Exactly the size needed, and read-ahead 16 below 17 cache tracks, are accepted.
  CssRig fits({"-drive", "if=none,id=d0,format=raw,file=" + blank, "-device",
               "tormel-eckd,drive=d0,cylinders=3,cache-tracks=17,read-ahead=16"});
  EXPECT_TRUE(fits.ok());
}

}  // namespace
}  // namespace tormel::engine::s390x
