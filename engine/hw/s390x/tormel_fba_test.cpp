/*
 * Runs real channel programs against an FBA device in a small machine and checks the ending
 * status, the sense bytes, the requests the drive saw and the bytes left in the image file. The
 * fixture builds the machine in start(), once with an I/O thread and once without. A typical test
 * calls prologue() to lay down DEFINE EXTENT and LOCATE, adds its own CCWs behind them at kCcwsAt
 * + 16, and calls run(), which also fetches the sense bytes after a unit check. The watched image
 * then tells how many requests the program became, which the guest's status alone cannot show.
 */
#include "engine/hw/s390x/tormel_fba.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>


#include "engine/hw/s390x/css_rig.h"
#include "engine/hw/s390x/watched_image_fixture.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kBlock = 512;
// The operands lie 0x100 apart, so the 16-byte extent, the 8-byte locate and the 32 sense bytes
// cannot overlap.
constexpr uint64_t kExtentAt = 0x3000;
constexpr uint64_t kLocateAt = 0x3100;
constexpr uint64_t kSenseAt = 0x3200;

constexpr uint8_t kDefineExtent = 0x63;
constexpr uint8_t kLocate = 0x43;
constexpr uint8_t kWrite = 0x41;
constexpr uint8_t kRead = 0x42;

using SenseBytes = std::pair<uint8_t, uint8_t>;

// The i / 512 term makes the blocks differ: 512 * 13 is 6656, a multiple of 256, so without it
// every block would hold the same bytes and a swapped block would go unnoticed. With seed 5, block
// 0 starts with 5 and block 1 with 6.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 512);
  return bytes;
}

// Reads the image through a descriptor of its own, past the device and its bounce buffer. A failed
// open gives pread() the descriptor -1, so it shows up as a failed expectation on the size.
std::vector<uint8_t> file_bytes(const std::string& path, uint64_t offset, size_t size) {
  std::vector<uint8_t> bytes(size);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(pread(fd, bytes.data(), size, static_cast<off_t>(offset)), static_cast<ssize_t>(size));
  close(fd);
  return bytes;
}

// The parameter is true when the device gets an I/O thread, where a READ or WRITE may be deferred,
// and false when the request runs without one.
class FbaTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start(64 * kBlock)); }

  // A test may call this again for another volume size or other drive options; fba_, sch_ and
  // image_ then point into the new machine and older copies of them dangle. Its assertions return
  // only from here, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void start(uint64_t volume_bytes, std::string drive_options = {}) {
    // The old machine goes first, since the new image is made under the same file name.
    rig_.reset();
    path_ = blank_image(dir_, volume_bytes, "fba.raw");
    std::vector<std::string> arguments = {
        "-drive", "if=none,id=d0,format=raw,file=" + path_ + drive_options, "-device",
        "tormel-fba,id=fba0,drive=d0,devno=fe.0.0100" +
            std::string(GetParam() ? ",iothread=io0" : "")};
    if (GetParam()) arguments.insert(arguments.begin(), {"-object", "iothread,id=io0"});
    rig_ = std::make_unique<CssRig>(arguments);
    ASSERT_TRUE(rig_->ok());
    fba_ = rig_->machine().assembly().all<TormelFbaDevice>().at(0);
    sch_ = fba_->subchannel();
    rig_->enable(*sch_);
    image_ = watch_drive(*rig_->machine().assembly().all<block::Drive>().at(0));
  }

  CssRig& rig() { return *rig_; }

  uint64_t stat(const char* name) { return std::stoull(*fba_->property(name)); }

  // DEFINE EXTENT and LOCATE, chained to what follows at kCcwsAt + 16.
  void prologue(uint8_t operation, uint32_t first, uint16_t count, bool with_extent = true,
                uint32_t locator = 0, uint32_t end = 63) {
    // Block size at byte 2, the extent's place on the volume at 4 and its last block at 12,
    // counted from the extent's start. The default end of 63 therefore covers exactly the 64
    // blocks that SetUp() provides.
    uint8_t* extent = rig().at(kExtentAt);
    std::fill_n(extent, 16, 0);
    store_be<uint16_t>(extent + 2, kBlock);
    store_be<uint32_t>(extent + 4, locator);
    store_be<uint32_t>(extent + 12, end);
    uint8_t* locate = rig().at(kLocateAt);
    std::fill_n(locate, 8, 0);
    // The tests use operation 5 for a range to be written and 6 for one to be read.
    locate[0] = operation;
    store_be<uint16_t>(locate + 2, count);
    store_be<uint32_t>(locate + 4, first);
    if (with_extent) {
      rig().ccw1(kCcwsAt, kDefineExtent, kChainCommand, 16, kExtentAt);
    } else {
      // A no-op fills the slot, so that LOCATE stays at + 8 and the caller's CCWs at + 16 in both
      // forms.
      rig().ccw1(kCcwsAt, kCmdNoop, kChainCommand, 1, kExtentAt);
    }
    rig().ccw1(kCcwsAt + 8, kLocate, kChainCommand, 8, kLocateAt);
  }

  // The program's ending status; its sense bytes land at kSenseAt.
  Scsw run() {
    const Scsw scsw = rig().run(*sch_, kCcwsAt);
    if (scsw.dstat & kUnitCheck) {
      // The sense program sits 0x800 further on, which leaves the tested CCWs intact. The status
      // returned is still that of the tested program.
      rig().ccw1(kCcwsAt + 0x800, kCmdSense, 0, 32, kSenseAt);
      rig().run(*sch_, kCcwsAt + 0x800);
    }
    return scsw;
  }
  // Meaningful only after a run() that ended in a unit check; after any other ending these are the
  // bytes of an earlier one.
  std::pair<uint8_t, uint8_t> sense() { return {*rig().at(kSenseAt), *rig().at(kSenseAt + 1)}; }

  // Declared before rig_ and so destroyed after it: the machine lets go of the image before the
  // directory is taken away.
  test::TempDir dir_;
  std::string path_;
  std::unique_ptr<CssRig> rig_;
  TormelFbaDevice* fba_ = nullptr;
  Subchannel* sch_ = nullptr;
  // Lists the size in blocks of each request by kind, so ElementsAre(4) means one request of four
  // blocks and not four requests of one.
  WatchedImage* image_ = nullptr;
};

TEST_P(FbaTest, VolumeSizeDecidesTheBlocksAndTheCharacteristics) {
  const auto refused = [&](uint64_t bytes) {
    CssRig rig({"-drive", "if=none,id=d0,format=raw,file=" + blank_image(dir_, bytes, "small"),
                "-device", "tormel-fba,drive=d0"},
               "", true);
    return rig.error();
  };
  EXPECT_THAT(refused(4095), HasSubstr("an FBA volume must hold at least 8 blocks"));

  // A partial block at the end does not count: 4095 bytes are 7 blocks and refused, 4607 are 8. A
  // volume of 2^32 blocks does not fit the 32-bit field and is reported as 0xFFFFFFFF.
  const std::pair<uint64_t, uint32_t> sizes[] = {
      {4096, 8}, {4096 + 511, 8}, {(uint64_t{1} << 32) * kBlock, 0xFFFFFFFF}};
  for (const auto& [bytes, reported] : sizes) {
    SCOPED_TRACE(bytes);
    ASSERT_NO_FATAL_FAILURE(start(bytes));
    rig().ccw1(kCcwsAt, 0x64, 0, 32, kDataAt);
    EXPECT_EQ(run().count, 0);
    const uint8_t* rdc = rig().at(kDataAt);
    EXPECT_EQ(rdc[0], 0x10);
    EXPECT_EQ(rdc[2], 0x21);
    EXPECT_EQ(load_be<uint16_t>(rdc + 4), kBlock);
    EXPECT_EQ(load_be<uint32_t>(rdc + 6), 1u);
    EXPECT_EQ(load_be<uint32_t>(rdc + 10), 1u);
    EXPECT_EQ(load_be<uint32_t>(rdc + 14), reported);
  }
  rig().ccw1(kCcwsAt, kCmdSenseId, kSuppressLength, 32, kDataAt);
  // 32 bytes were asked for and 24 remain, so the ID is 8 bytes long.
  EXPECT_EQ(run().count, 24);
  EXPECT_THAT(std::vector<uint8_t>(rig().at(kDataAt), rig().at(kDataAt + 8)),
              ElementsAre(0xFF, 0x63, 0x10, 0x00, 0x93, 0x36, 0x10, 0x00));
}

// A program that ends in a unit check, and the sense bytes it leaves.
struct Refusal {
  const char* name;
  uint16_t block_size;
  uint32_t locator;
  uint32_t end;
  uint8_t operation;
  uint32_t first;
  uint16_t count;
  uint8_t command;
  uint16_t data_count;
  std::pair<uint8_t, uint8_t> sense;
};

TEST_P(FbaTest, RefusedProgramsEndInUnitCheckWithTheirSenseBytes) {
  // Each row breaks one rule. A locator of 1 with end 63 reaches block 64, but the last one is 63;
  // four blocks from block 2 reach block 5 in an extent that ends at 3; 700 bytes fit the 1024
  // located and fail only for not being whole blocks.
  const Refusal cases[] = {
      {"extent block size 4096", 4096, 0, 63, 6, 0, 1, kRead, 512, {0x80, 0}},
      {"extent to the volume's end", 512, 1, 63, 6, 0, 1, kRead, 512, {0x80, 0x04}},
      {"locate no blocks", 512, 0, 63, 6, 0, 0, kRead, 512, {0x80, 0x04}},
      {"locate beyond the extent", 512, 0, 3, 6, 2, 4, kRead, 512, {0x80, 0x04}},
      {"read on a write locate", 512, 0, 63, 5, 0, 1, kRead, 512, {0x80, 0}},
      {"write on a read locate", 512, 0, 63, 6, 0, 1, kWrite, 512, {0x80, 0}},
      {"data not a multiple of 512", 512, 0, 63, 5, 0, 2, kWrite, 700, {0x80, 0}},
      {"more data than located", 512, 0, 63, 6, 0, 1, kRead, 1024, {0x80, 0}},
      {"unknown command", 512, 0, 63, 6, 0, 1, 0x77, 512, {0x80, 0}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    prologue(c.operation, c.first, c.count, true, c.locator, c.end);
    // Has to follow prologue(), which stores 512 here.
    store_be<uint16_t>(rig().at(kExtentAt + 2), c.block_size);
    rig().ccw1(kCcwsAt + 16, c.command, 0, c.data_count, kDataAt);
    const Scsw scsw = run();
    EXPECT_EQ(scsw.dstat & kUnitCheck, kUnitCheck);
    EXPECT_EQ(sense(), c.sense);
  }
  // LOCATE without DEFINE EXTENT counts from block 0 of the volume; READ without LOCATE is out.
  rig().ccw1(kCcwsAt, kRead, 0, 512, kDataAt);
  // The last row got through a valid read LOCATE, so this refusal also shows that a LOCATE does
  // not carry over into the next program.
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0x80, 0x04));
  prologue(6, 63, 1, false);
  rig().ccw1(kCcwsAt + 16, kRead, 0, 512, kDataAt);
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  // Covers the refused rows too: none of their WRITE commands reached the drive.
  EXPECT_TRUE(image_->writes.empty());
}

TEST_P(FbaTest, DataChainedWriteIsOneRequestAndReadsBack) {
  const std::vector<uint8_t> data = pattern(1024, 5);
  std::copy(data.begin(), data.end(), rig().at(kDataAt));
  prologue(5, 10, 2);
  // The pieces of 100, 412 and 512 bytes make up two blocks, but the first boundary falls inside a
  // block, so the data has to be gathered before it can be written.
  rig().ccw1(kCcwsAt + 16, kWrite, kChainData, 100, kDataAt);
  rig().ccw1(kCcwsAt + 24, 0x00, kChainData, 412, kDataAt + 100);  // command code ignored
  rig().ccw1(kCcwsAt + 32, 0x00, 0, 512, kDataAt + 512);
  const Scsw scsw = run();
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  // The address stored is 8 past the last CCW, which is at + 32.
  EXPECT_EQ(scsw.cpa, kCcwsAt + 40);
  EXPECT_THAT(image_->writes, ElementsAre(2));
  EXPECT_EQ(file_bytes(path_, 10 * kBlock, 1024), data);
  EXPECT_EQ(stat("stat-writes"), 1u);
  EXPECT_EQ(stat("stat-deferrals"), GetParam() ? 1u : 0u);

  // Read back through a TIC inside the data chain; the second READ command of the range does no
  // I/O of its own.
  std::fill_n(rig().at(kDataAt), 1024, 0);
  prologue(6, 10, 2);
  rig().ccw1(kCcwsAt + 16, kRead, kChainData, 256, kDataAt);
  rig().ccw1(kCcwsAt + 24, kCmdTic, 0, 0, kCcwsAt + 0x100);
  // This CCW ends the data chain, so its flags, not those of the READ that began it, decide that
  // the program goes on to the next command at + 0x108.
  rig().ccw1(kCcwsAt + 0x100, 0x00, kChainCommand, 256, kDataAt + 256);
  rig().ccw1(kCcwsAt + 0x108, kRead, 0, 512, kDataAt + 512);
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  EXPECT_THAT(image_->reads, ElementsAre(2));
  EXPECT_EQ(std::vector<uint8_t>(rig().at(kDataAt), rig().at(kDataAt + 1024)), data);
  EXPECT_EQ(stat("stat-reads"), 1u);
}

TEST_P(FbaTest, CommandChainedWritesBecomeOneRequestAtTheLast) {
  const std::vector<uint8_t> data = pattern(4 * kBlock, 9);
  std::copy(data.begin(), data.end(), rig().at(kDataAt));
  prologue(5, 20, 4);
  for (int i = 0; i < 4; ++i) {
    // The last CCW alone lacks command chaining. It also completes the range: 4 * 512 bytes for
    // four located blocks.
    rig().ccw1(kCcwsAt + 16 + 8 * i, kWrite, i < 3 ? kChainCommand : 0, kBlock,
               kDataAt + i * kBlock);
  }
  const Scsw scsw = run();
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(scsw.count, 0);
  EXPECT_THAT(image_->writes, ElementsAre(4));
  EXPECT_EQ(file_bytes(path_, 20 * kBlock, data.size()), data);

  // A chain that ends early writes only the blocks it moved.
  image_->writes.clear();
  prologue(5, 30, 4);
  rig().ccw1(kCcwsAt + 16, kWrite, 0, kBlock, kDataAt);
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  EXPECT_THAT(image_->writes, ElementsAre(1));
}

TEST_P(FbaTest, ZeroLengthWriteZeroesTheLocatedRange) {
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  // Ones are put there first, so that zeros found later can only come from the device.
  const std::vector<uint8_t> ones(8 * kBlock, 0xFF);
  ASSERT_EQ(pwrite(fd, ones.data(), ones.size(), 0), static_cast<ssize_t>(ones.size()));
  close(fd);
  prologue(5, 2, 4);
  rig().ccw1(kCcwsAt + 16, kWrite, kSuppressLength, 0, 0);
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  EXPECT_THAT(image_->zeroes, ElementsAre(4));
  const std::vector<uint8_t> after = file_bytes(path_, 0, 8 * kBlock);
  EXPECT_TRUE(std::all_of(after.begin() + 2 * kBlock, after.begin() + 6 * kBlock,
                          [](uint8_t b) { return b == 0; }));
  // Blocks 2 to 5 are bytes 1024 to 3071; their neighbours 1023 and 3072 must keep their ones.
  EXPECT_EQ(after[2 * kBlock - 1], 0xFF);
  EXPECT_EQ(after[6 * kBlock], 0xFF);
  EXPECT_EQ(stat("stat-writes"), 1u);
}

TEST_P(FbaTest, FailingDriveIsADataCheck) {
  image_->fail = true;
  for (const uint8_t command : {kRead, kWrite}) {
    SCOPED_TRACE(command);
    // The operation has to match the command, or the program would be refused with sense 0x80
    // before the drive is asked.
    prologue(command == kRead ? 6 : 5, 0, 1);
    rig().ccw1(kCcwsAt + 16, command, 0, kBlock, kDataAt);
    EXPECT_EQ(run().dstat, kUnitCheck);
    EXPECT_EQ(sense(), SenseBytes(0x08, 0));
  }
}

TEST_P(FbaTest, PathGroupIsKeptAndSensed) {
  const uint8_t id[12] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  std::copy(std::begin(id), std::end(id), rig().at(kDataAt));
  rig().ccw1(kCcwsAt, 0xAF, kChainCommand, 12, kDataAt);
  rig().ccw1(kCcwsAt + 8, 0x34, 0, 12, kDataAt + 0x100);
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
  // Byte 0 comes back as a state byte instead of the 0x80 that was set; the other 11 bytes return
  // unchanged.
  EXPECT_THAT(std::vector<uint8_t>(rig().at(kDataAt + 0x100), rig().at(kDataAt + 0x10C)),
              ElementsAre(0xC8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11));
  // Function 0x60 is refused, but the multipath bit is still taken.
  *rig().at(kDataAt) = 0x60;
  rig().ccw1(kCcwsAt, 0xAF, 0, 12, kDataAt);
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense().first, 0x80);
  rig().ccw1(kCcwsAt, 0x34, 0, 12, kDataAt + 0x100);
  run();
  // 0xC8 has lost its 0x08 because 0x60 came without the 0x80 bit.
  EXPECT_EQ(*rig().at(kDataAt + 0x100), 0xC0);
  // Too short, or no data address: a channel-program check.
  rig().ccw1(kCcwsAt, 0xAF, 0, 11, kDataAt);
  EXPECT_EQ(run().cstat, kProgramCheck);
}

// An abandoned request's result must not be taken by the next program that puts its CCWs at the
// same addresses.
TEST_P(FbaTest, ProgramReusingTheCcwsOfAHaltedOneGetsItsOwnData) {
  if (!GetParam()) GTEST_SKIP() << "only a request on an I/O thread outlives its program";
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  const std::vector<uint8_t> low = pattern(2 * kBlock, 1);
  const std::vector<uint8_t> high = pattern(2 * kBlock, 77);
  ASSERT_EQ(pwrite(fd, low.data(), low.size(), 0), static_cast<ssize_t>(low.size()));
  ASSERT_EQ(pwrite(fd, high.data(), high.size(), 40 * kBlock), static_cast<ssize_t>(high.size()));
  close(fd);

  // The read has to come first, since the write replaces the bytes of blocks 40 and 41 that the
  // read compares with.
  for (const uint8_t second : {kRead, kWrite}) {
    SCOPED_TRACE(second == kRead ? "then a read" : "then a write");
    image_->reads.clear();
    image_->writes.clear();
    // The closed gate holds the first request on the I/O thread until its program has been halted
    // and the second has started.
    image_->close_gate();
    prologue(6, 0, 2);
    rig().ccw1(kCcwsAt + 16, kRead, 0, 2 * kBlock, kDataAt);
    ASSERT_EQ(rig().start(*sch_, kCcwsAt), cc(0));
    ASSERT_TRUE(sch_->ccw_deferred);
    ASSERT_EQ(rig().css().hsch(sch_->sch_id_word()), cc(0));
    ASSERT_TRUE(rig().harness().wait_io(kIoPatienceNs));
    // Takes the halt's status away; the subchannel would not accept another start while it is
    // pending.
    ASSERT_EQ(rig().test(*sch_).first, 0u);

    const std::vector<uint8_t> fresh = pattern(2 * kBlock, 200);
    // For the write these are the bytes that must reach the image; for the read they are stale
    // bytes that must be replaced.
    std::copy(fresh.begin(), fresh.end(), rig().at(kDataAt));
    prologue(second == kRead ? 6 : 5, 40, 2);
    // Same address and same length as the halted READ, so neither can tell the two programs apart.
    rig().ccw1(kCcwsAt + 16, second, 0, 2 * kBlock, kDataAt);
    ASSERT_EQ(rig().start(*sch_, kCcwsAt), cc(0));
    image_->open_gate();
    ASSERT_TRUE(rig().harness().wait_io(kIoPatienceNs));
    const auto [code, scsw] = rig().test(*sch_);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
    if (second == kRead) {
      EXPECT_EQ(std::vector<uint8_t>(rig().at(kDataAt), rig().at(kDataAt + 2 * kBlock)), high);
      // One request of the halted program and one of its own: the second program did not take over
      // the first result.
      EXPECT_THAT(image_->reads, ElementsAre(2, 2));
    } else {
      EXPECT_EQ(file_bytes(path_, 40 * kBlock, 2 * kBlock), fresh);
      EXPECT_THAT(image_->writes, ElementsAre(2));
    }
  }
}

TEST_P(FbaTest, ReadOnlyDriveRefusesWrites) {
  // Replaces the machine of SetUp(). The refusal concerns writes alone, so a read of the same
  // block must still succeed.
  ASSERT_NO_FATAL_FAILURE(start(64 * kBlock, ",readonly=on"));
  prologue(5, 0, 1);
  rig().ccw1(kCcwsAt + 16, kWrite, 0, kBlock, kDataAt);
  EXPECT_EQ(run().dstat, kUnitCheck);
  EXPECT_EQ(sense(), SenseBytes(0x80, 0x04));
  prologue(6, 0, 1);
  rig().ccw1(kCcwsAt + 16, kRead, 0, kBlock, kDataAt);
  EXPECT_EQ(run().dstat, kChannelEnd | kDeviceEnd);
}

INSTANTIATE_TEST_SUITE_P(IoThread, FbaTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Thread" : "MainLoop"; });

TEST(FbaDeviceTest, ADriveIsRequiredAndTheBootBlockNamesTheDevice) {
  CssRig without({"-device", "tormel-fba,devno=fe.0.0100"}, "", true);
  EXPECT_THAT(without.error(), HasSubstr("an FBA volume needs a drive"));

  test::TempDir dir;
  CssRig rig({"-drive", "if=none,id=d0,format=raw,file=" + blank_image(dir, 4096, "fba.raw"), "-device",
              "tormel-fba,drive=d0,devno=fe.1.0123,bootindex=0"},
             ",loadparm=1");
  ASSERT_TRUE(rig.ok());
  ASSERT_TRUE(rig.harness().iplb());
  // From devno=fe.1.0123: byte 109 holds the subchannel set, 1, and the two bytes after it the
  // device number.
  EXPECT_EQ((*rig.harness().iplb())[109], 1);
  EXPECT_EQ(load_be<uint16_t>(&(*rig.harness().iplb())[110]), 0x0123);
}

}  // namespace
}  // namespace tormel::engine::s390x
