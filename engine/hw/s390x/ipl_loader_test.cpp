/*
 * Builds small ECKD and FBA disk images in memory, boots a test machine from them and checks what
 * the IPL loader leaves in storage, in the PSW and in the subchannel. EckdVolume and FbaVolume lay
 * out an IPL record whose CCWs pull in further data; the fixture turns the image file into -drive
 * and -device arguments for CssRig. A disk with a bootindex is loaded while the machine starts and
 * again at a reset, while the failure tests leave the bootindex out and call the loader directly.
 * The tests are instantiated twice, without and with an I/O thread.
 */
#include "engine/hw/s390x/ipl_loader.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"
#include "engine/hw/s390x/tormel_eckd.h"
#include "engine/hw/s390x/tormel_fba.h"
#include "engine/platform/system_request.h"
#include "engine/target/s390x/testing/test_machine.h"
#include "pkg/ckd/test_image.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::HasSubstr;

constexpr uint32_t kTrackSize = 4096;
// One cylinder: the header and kCkdHeads tracks of 4096 bytes, to agree with cylinders=1 in
// eckd_device().
constexpr uint64_t kEckdBytes = kCkdHeaderSize + uint64_t{kCkdHeads} * kTrackSize;
constexpr uint32_t kBlock = 512;
constexpr uint64_t kFbaBytes = 64 * kBlock;

constexpr uint64_t kStageTwoAt = 0x10000;
constexpr uint64_t kStageThreeAt = 0x20000;
// PSW in the short form: bit 12, 31-bit addressing.
constexpr uint64_t kPswAt10000 = 0x0008000080010000;
// The same PSW as the loader reports it: of 0x0008000080010000 the bit 0x80000000 stays in the
// mask, 0x10000 becomes the address, and bit 12, the mark of the short form, is dropped.
constexpr InitialPsw kStartAt10000{.mask = 0x0000000080000000, .address = 0x10000};

// Writes the low `width` bytes of the value, highest first, and grows the string with zeros when
// it ends too early. For 0x0200 and width 2, i = 0 shifts by 8 and stores 02, then i = 1 stores
// 00.
void put_be(std::string& bytes, size_t at, uint64_t value, size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width);
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> 8 * (width - 1 - i));
}

// A format-0 CCW at `at`.
void put_ccw0(std::string& bytes, size_t at, uint8_t cmd, uint8_t flags, uint16_t count,
              uint32_t cda) {
  // The command takes the top byte and the address the other three, so 0x06 with 0x10000 gives the
  // word 06010000. The mask keeps a longer address out of the command byte.
  put_be(bytes, at, uint64_t{cmd} << 24 | (cda & 0xFFFFFF), 4);
  put_be(bytes, at + 4, uint64_t{flags} << 24 | count, 4);
}

// The pattern steps by 7, which shares no factor with 256, so neighbouring bytes differ and a
// value comes back only after 256 bytes.
std::string text_of(size_t size, char seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7);
  return text;
}

// Record 1 holds the PSW and reads record 2 to 0x10000, then goes on at the CCW in it, which
// reads record 3 to 0x20000.
struct EckdVolume {
  std::string record1;
  std::string record2 = text_of(0x100, 'a');
  std::string record3 = text_of(300, 'z');

  explicit EckdVolume(uint64_t psw = kPswAt10000) {
    // Grows record 2 from 256 to 264 bytes. This has to come before the CCW in record 1 takes
    // record2.size() as its count, or that read would stop short of the CCW added here.
    put_ccw0(record2, 0x100, 0x06, kSuppressLength, record3.size(), kStageThreeAt);
    put_be(record1, 0, psw, 8);
    // Command chaining carries the program on to the TIC at 16, which jumps to 0x10100. The CCW
    // there is in storage only once this read has brought record 2 in.
    put_ccw0(record1, 8, 0x06, kChainCommand | kSuppressLength, record2.size(), kStageTwoAt);
    put_ccw0(record1, 16, kCmdTic, 0, 0, kStageTwoAt + 0x100);
  }

  // Without records the track is built from an empty list, so READ IPL finds no record 1; the
  // failure test relies on that.
  std::string image(bool with_records = true) const {
    const std::vector<std::string> records =
        with_records ? std::vector{record1, record2, record3} : std::vector<std::string>{};
    std::string bytes = ckd::fixture::PlainImage({ckd::fixture::Track(0, records, kCkdHeads)},
                                                 kTrackSize, kCkdHeads);
    bytes.resize(kEckdBytes);
    return bytes;
  }

  // The records keyed "IPL1" to "IPL3" in EBCDIC, as a compatible disk layout has them.
  std::string keyed_image() const {
    // A track starts with a 5-byte home address. Each record after it is an 8-byte count field,
    // the key and the data; cylinder and head stay zero here.
    std::string track(5, '\0');
    const auto add = [&](uint8_t r, std::string_view key, const std::string& data) {
      std::string count(8, '\0');
      // For record 1, with a 4-byte key and 24 bytes of data, the count field becomes 00 00 00 00
      // 01 04 00 18.
      count[4] = static_cast<char>(r);
      count[5] = static_cast<char>(key.size());
      put_be(count, 6, data.size(), 2);
      track += count + std::string(key) + data;
    };
    add(0, "", std::string(8, '\0'));
    add(1, "\xC9\xD7\xD3\xF1", record1);
    add(2, "\xC9\xD7\xD3\xF2", record2);
    add(3, "\xC9\xD7\xD3\xF3", record3);
    // Eight bytes of FF where the next count field would be mark the end of the track.
    track += std::string(8, '\xFF');
    std::string bytes = ckd::fixture::PlainImage({track}, kTrackSize, kCkdHeads);
    bytes.resize(kEckdBytes);
    return bytes;
  }
};

// Block 0 holds the PSW, DEFINE EXTENT at 8 and a TIC to LOCATE and READ further in the block,
// which read blocks 1 and 2 to 0x10000.
struct FbaVolume {
  std::string block0;
  std::string data = text_of(2 * kBlock, 'F');

  // Offsets in the block serve as CCW addresses because block 0 is loaded at storage address 0.
  // The program runs from 8 to the TIC at 16, goes on at 0x60 and ends with the READ at 0x68,
  // which has no chaining flag.
  explicit FbaVolume(uint64_t psw = kPswAt10000) {
    put_be(block0, 0, psw, 8);
    put_ccw0(block0, 8, 0x63, kChainCommand, 16, 0x40);
    put_ccw0(block0, 16, kCmdTic, 0, 0, 0x60);
    put_be(block0, 0x40 + 2, kBlock, 2);  // extent: the whole volume
    // The number of the last block, not the count of blocks: 32768 / 512 - 1 = 63.
    put_be(block0, 0x40 + 12, kFbaBytes / kBlock - 1, 4);
    put_be(block0, 0x58, 0x06000002, 4);  // locate: read 2 blocks from block 1
    put_be(block0, 0x5C, 1, 4);
    put_ccw0(block0, 0x60, 0x43, kChainCommand, 8, 0x58);
    // The 1024 bytes have to agree with the two blocks that the LOCATE parameters ask for.
    put_ccw0(block0, 0x68, 0x42, 0, 2 * kBlock, kStageTwoAt);
    block0.resize(kBlock);
  }

  // Without the record, block 0 is zeros and the data blocks stay. `data` is read at the call, so
  // a test can change it first; the 512 + 1024 bytes are then padded to 64 blocks.
  std::string image(bool with_record = true) const {
    std::string bytes = (with_record ? block0 : std::string(kBlock, '\0')) + data;
    bytes.resize(kFbaBytes);
    return bytes;
  }
};

// `more` is appended as it stands, so it has to bring its own leading comma.
std::string eckd_device(const std::string& drive, std::string_view more = {}) {
  return fmt::format("tormel-eckd,drive={},cylinders=1,cache-tracks=4,read-ahead=2{}", drive,
                     more);
}

class IplLoaderTest : public ::testing::TestWithParam<bool> {
 protected:
  // The devices load through an I/O thread in the parameter's second run.
  std::unique_ptr<CssRig> machine(std::vector<std::string> arguments) {
    // `arguments` is a copy, so the caller's list is not changed. The thread has to exist whenever
    // iothread() names io0 in a device's options.
    if (GetParam()) arguments.insert(arguments.begin(), {"-object", "iothread,id=io0"});
    auto rig = std::make_unique<CssRig>(arguments);
    // A rig that did not start becomes null, which the tests catch with ASSERT_NE before they use
    // it.
    return rig->ok() ? std::move(rig) : nullptr;
  }
  std::string iothread() const { return GetParam() ? ",iothread=io0" : ""; }
  std::vector<std::string> drive(const std::string& id, const std::string& file) const {
    return {"-drive", fmt::format("if=none,id={},format=raw,file={}", id, file)};
  }
  std::string bytes(CssRig& rig, uint64_t address, size_t length) {
    return {reinterpret_cast<const char*>(rig.at(address)), length};
  }

  test::TempDir dir_;
};

// Both layouts must end in the same storage contents: with keyed records, too, the data of record
// 1 and not its key has to arrive at address 0.
TEST_P(IplLoaderTest, AnEckdVolumeLoadsByReadIplAndTheCcwsItChains) {
  const EckdVolume volume;
  const std::pair<const char*, std::string> layouts[] = {{"keyless records", volume.image()},
                                                         {"keyed records", volume.keyed_image()}};
  for (const auto& [layout, image] : layouts) {
    SCOPED_TRACE(layout);
    std::vector<std::string> arguments = drive("d0", dir_.Write("v.ckd", image));
    arguments.insert(arguments.end(),
                     {"-device", eckd_device("d0", ",devno=fe.0.0100,bootindex=1" + iothread())});
    const auto rig = machine(arguments);
    ASSERT_NE(rig, nullptr);
    // The local name hides the fixture's machine() from here to the end of the scope, so the rig
    // has to be made before it.
    S390CcwMachine& machine = rig->machine().machine();
    ASSERT_TRUE(machine.ipl_psw().has_value());
    EXPECT_EQ(*machine.ipl_psw(), kStartAt10000);
    EXPECT_EQ(*machine.start_psw(), kStartAt10000);
    // Record 1 is exactly 24 bytes: the PSW, the READ CCW and the TIC.
    EXPECT_EQ(bytes(*rig, 0, 24), volume.record1.substr(0, 24));
    EXPECT_EQ(bytes(*rig, kStageTwoAt, volume.record2.size()), volume.record2);
    EXPECT_EQ(bytes(*rig, kStageThreeAt, volume.record3.size()), volume.record3);
    EXPECT_EQ(load_be<uint32_t>(rig->at(kIplSubsystemIdAt)), 0x00010000u);
    EXPECT_EQ(load_be<uint32_t>(rig->at(kIplParameterAt)), 0u);
    // The firmware's I/O leaves nothing behind for the guest.
    const Subchannel& sch = *rig->css().find_devno(0, 0x0100);
    EXPECT_EQ(sch.schib.scsw.ctrl, 0);
    EXPECT_EQ(sch.schib.pmcw.flags & kPmcwEnabled, 0);
    EXPECT_FALSE(rig->css().interruption_pending());
    if (GetParam()) {
      auto* eckd = rig->machine().assembly().all<TormelEckdDevice>().at(0);
      EXPECT_GT(std::stoull(*eckd->property("stat-suspends")), 0u) << "the program was deferred";
    }

    // A reset loads again.
    std::fill_n(rig->at(kStageThreeAt), volume.record3.size(), 0);
    EngineError error;
    ASSERT_TRUE(rig->machine().reset(error)) << error.message();
    EXPECT_EQ(bytes(*rig, kStageThreeAt, volume.record3.size()), volume.record3);
    EXPECT_EQ(*machine.ipl_psw(), kStartAt10000);
  }
}

TEST_P(IplLoaderTest, AnFbaVolumeLoadsBlockZeroAndRunsItsCcws) {
  const FbaVolume volume;
  std::vector<std::string> arguments = drive("d0", dir_.Write("v.fba", volume.image()));
  arguments.insert(arguments.end(),
                   {"-device", "tormel-fba,drive=d0,devno=fe.0.0200,bootindex=1" + iothread()});
  const auto rig = machine(arguments);
  ASSERT_NE(rig, nullptr);
  const std::optional<InitialPsw>& psw = rig->machine().machine().ipl_psw();
  ASSERT_TRUE(psw.has_value());
  EXPECT_EQ(*psw, kStartAt10000);
  // Compares bytes 8 to 0x6F, which hold the CCWs and the parameters of DEFINE EXTENT and LOCATE.
  // The PSW's own eight bytes are left out.
  EXPECT_EQ(bytes(*rig, 0, 0x70).substr(8), volume.block0.substr(8, 0x68));
  EXPECT_EQ(bytes(*rig, kStageTwoAt, volume.data.size()), volume.data);
  EXPECT_EQ(load_be<uint32_t>(rig->at(kIplSubsystemIdAt)), 0x00010000u);
  // The firmware's own CCWs above block 0 are gone.
  EXPECT_EQ(bytes(*rig, 0x200, 0x30), std::string(0x30, '\0'));
  EXPECT_FALSE(rig->css().interruption_pending());
  if (GetParam()) {
    auto* fba = rig->machine().assembly().all<TormelFbaDevice>().at(0);
    EXPECT_EQ(std::stoull(*fba->property("stat-deferrals")), 2u) << "block 0, then blocks 1-2";
  }
}

// What a processor makes of the load: the PSW at 0 starts the program that the CCWs of block 0
// brought in.
TEST_P(IplLoaderTest, AProcessorRunsTheLoadedProgramFromTheIplPsw) {
  FbaVolume volume;
  // Assembled for 0x10000, where block 1 lands. The program adds 5 and 7, stores 12 at 0x3000 and
  // stops at the SVC. Replacing as many bytes as the code has keeps `data` at the 1024 bytes that
  // the READ counts on.
  const std::vector<uint8_t> code =
      assemble("lghi 1,5; lghi 2,7; agr 1,2; stg 1,0x3000; svc 0", kStageTwoAt);
  volume.data.replace(0, code.size(), reinterpret_cast<const char*>(code.data()), code.size());
  std::vector<std::string> arguments = drive("d0", dir_.Write("v.fba", volume.image()));
  arguments.insert(arguments.end(),
                   {"-device", "tormel-fba,drive=d0,devno=fe.0.0200,bootindex=1" + iothread()});
  const auto rig = machine(arguments);
  ASSERT_NE(rig, nullptr);
  const std::optional<InitialPsw> psw = rig->machine().machine().start_psw();
  ASSERT_TRUE(psw.has_value());

  TestMachine processor({.executor = Executor::kInterpreter});
  // The first MiB is enough: it covers the PSW at 0, the result at 0x3000 and the program at
  // 0x10000.
  processor.write(0, {rig->at(0), 1 << 20});
  processor.env.psw.address = psw->address;
  ASSERT_EQ(processor.set_mask(psw->mask), ProgramCode::kNone) << "a valid PSW";
  EXPECT_EQ(processor.run(), ProgramCode::kNone) << "the program ends at its SVC";
  EXPECT_EQ(processor.env.gpr[1], 12u);
  EXPECT_EQ(processor.get<uint64_t>(0x3000), 12u);
}

TEST_P(IplLoaderTest, TheGuestsParameterBlockNamesTheNextLoadsDevice) {
  const EckdVolume eckd;
  // The FBA volume's PSW starts elsewhere, so the two loads tell themselves apart.
  const FbaVolume fba(0x0008000080012000);
  std::vector<std::string> arguments = drive("d0", dir_.Write("v.ckd", eckd.image()));
  const std::vector<std::string> second = drive("d1", dir_.Write("v.fba", fba.image()));
  arguments.insert(arguments.end(), second.begin(), second.end());
  // Only the ECKD disk has a bootindex, so the first load comes from it; the FBA disk is reached
  // through the guest's block alone.
  arguments.insert(arguments.end(),
                   {"-device", eckd_device("d0", ",devno=fe.0.0100,bootindex=1" + iothread()),
                    "-device", "tormel-fba,drive=d1,devno=fe.1.0200" + iothread()});
  const auto rig = machine(arguments);
  ASSERT_NE(rig, nullptr);
  S390CcwMachine& machine = rig->machine().machine();
  ASSERT_EQ(machine.ipl_psw(), kStartAt10000);

  machine.set_guest_iplb(ccw_iplb(*rig->css().find_devno(1, 0x0200), "", ""));
  EngineError error;
  ASSERT_TRUE(rig->machine().reset(error)) << error.message();
  EXPECT_EQ(machine.ipl_psw(), (InitialPsw{.mask = 0x80000000, .address = 0x12000}));
  // The high half is 1 combined with the set number shifted left by one, here 1 | 1 << 1 = 3; the
  // low half is the subchannel number.
  EXPECT_EQ(load_be<uint32_t>(rig->at(kIplSubsystemIdAt)), 0x00030000u) << "set 1, subchannel 0";
}

TEST_P(IplLoaderTest, AGuestProgramLeftDeferredByTheResetDoesNotDisturbTheLoad) {
  if (!GetParam()) GTEST_SKIP() << "only an I/O thread defers a program";
  const FbaVolume volume;
  std::vector<std::string> arguments = drive("d0", dir_.Write("v.fba", volume.image()));
  arguments.insert(arguments.end(),
                   {"-device", "tormel-fba,drive=d0,devno=fe.0.0200,bootindex=1" + iothread()});
  const auto rig = machine(arguments);
  ASSERT_NE(rig, nullptr);
  Subchannel& sch = *rig->css().find_devno(0, 0x0200);
  // The guest reads block 2 into 0x30000; its completion is still to run when the reset comes.
  rig->enable(sch);
  uint8_t* extent = rig->at(0x3000);
  std::fill_n(extent, 16, 0);
  store_be<uint16_t>(extent + 2, kBlock);
  // Blocks 0 to 63 are in the extent. The LOCATE parameters after it ask for one block, starting
  // at block 2.
  store_be<uint32_t>(extent + 12, 63);
  store_be<uint32_t>(rig->at(0x3100), 0x06000001);
  store_be<uint32_t>(rig->at(0x3104), 2);
  rig->ccw1(kCcwsAt, 0x63, kChainCommand, 16, 0x3000);
  rig->ccw1(kCcwsAt + 8, 0x43, kChainCommand, 8, 0x3100);
  rig->ccw1(kCcwsAt + 16, 0x42, 0, kBlock, 0x30000);
  ASSERT_EQ(rig->start(sch, kCcwsAt), cc(0));
  // Without a program still outstanding the reset would have nothing to abandon, and the checks
  // below would prove nothing.
  ASSERT_TRUE(sch.ccw_deferred);

  std::fill_n(rig->at(kStageTwoAt), volume.data.size(), 0);
  EngineError error;
  ASSERT_TRUE(rig->machine().reset(error)) << error.message();
  EXPECT_EQ(rig->machine().machine().ipl_psw(), kStartAt10000);
  EXPECT_EQ(bytes(*rig, kStageTwoAt, volume.data.size()), volume.data);
  // The abandoned program's completion was taken by the load: nothing arrives later.
  main_loop_wait(10'000'000);
  EXPECT_FALSE(rig->css().interruption_pending());
  // Block 2 begins at byte 512 of `data`, and 512 * 7 is a multiple of 256, so its first byte is
  // 'F'. Zeros therefore show that the guest's read did not deliver.
  EXPECT_EQ(bytes(*rig, 0x30000, 16), std::string(16, '\0'));
}

TEST_P(IplLoaderTest, AKernelTakesTheBootDisksPlace) {
  const EckdVolume volume;
  std::string kernel(4096, '\0');
  // A file that is neither ELF nor Linux starts at the address in its bytes 4 to 7: 0x80004000
  // without the top bit is 0x4000.
  put_be(kernel, 0, 0x0008000080004000, 8);
  std::vector<std::string> arguments = drive("d0", dir_.Write("v.ckd", volume.image()));
  arguments.insert(arguments.end(),
                   {"-kernel", dir_.Write("kernel.bin", kernel), "-device",
                    eckd_device("d0", ",devno=fe.0.0100,bootindex=1" + iothread())});
  const auto rig = machine(arguments);
  ASSERT_NE(rig, nullptr);
  const S390CcwMachine& machine = rig->machine().machine();
  // ipl_psw() belongs to a load from a device and stays empty; start_psw() then gives the
  // kernel's.
  EXPECT_FALSE(machine.ipl_psw().has_value());
  ASSERT_TRUE(machine.start_psw().has_value());
  EXPECT_EQ(machine.start_psw()->address, 0x4000u);
  EXPECT_EQ(bytes(*rig, kStageTwoAt, 8), std::string(8, '\0')) << "the disk was not read";
}

// Once the guest has set a block of its own, the loads that it asks for come from that device
// instead of the -kernel: a normal one over storage as it was, a clear one over zeros.
TEST_P(IplLoaderTest, TheDeviceTheGuestChoseGoesBeforeTheKernel) {
  const EckdVolume volume;
  std::string kernel(4096, '\0');
  put_be(kernel, 0, 0x0008000080004000, 8);
  std::vector<std::string> arguments = drive("d0", dir_.Write("v.ckd", volume.image()));
  arguments.insert(arguments.end(), {"-kernel", dir_.Write("kernel.bin", kernel), "-device",
                                     eckd_device("d0", ",devno=fe.0.0100" + iothread())});
  const auto rig = machine(arguments);
  ASSERT_NE(rig, nullptr);
  S390CcwMachine& machine = rig->machine().machine();
  ASSERT_TRUE(machine.start_psw().has_value());
  ASSERT_EQ(machine.start_psw()->address, 0x4000u);
  machine.set_guest_iplb(ccw_iplb(*rig->css().find_devno(0, 0x0100), "", ""));
  // Takes away a request that may already be pending, so that the check in the loop sees the one
  // from request_reipl().
  take_reset_request();

  struct Load {
    ReIpl kind;
    uint8_t marker_after;
  };
  // The marker at 0x50000 lies outside what the disk loads, so it tells the two kinds apart: 'M'
  // survives a normal load and a clear one leaves 0. Each pass sets it again.
  for (const Load load : {Load{ReIpl::kNormal, 'M'}, Load{ReIpl::kClear, 0}}) {
    SCOPED_TRACE(load.kind == ReIpl::kClear ? "clear" : "normal");
    *rig->at(0x50000) = 'M';
    std::fill_n(rig->at(kStageTwoAt), volume.record2.size(), 0);
    machine.request_reipl(load.kind);
    EXPECT_EQ(take_reset_request(), ShutdownCause::kGuestReset);
    EngineError error;
    ASSERT_TRUE(rig->machine().reset(error)) << error.message();
    EXPECT_FALSE(machine.kernel_psw().has_value());
    EXPECT_EQ(machine.start_psw(), kStartAt10000);
    EXPECT_EQ(bytes(*rig, kStageTwoAt, volume.record2.size()), volume.record2);
    EXPECT_EQ(*rig->at(0x50000), load.marker_after);
  }
}

// One volume that must not load: `psw` goes into its IPL record, `with_record` says whether that
// record is there at all, and `error` is a part of the expected message.
struct FailureCase {
  const char* name;
  bool fba;
  uint64_t psw;
  bool with_record;
  const char* error;
};

TEST_P(IplLoaderTest, AFailedLoadSaysWhyAndLeavesNoPsw) {
  // 0x0008000001000000 sets no addressing bit, and its address 2^24 is one past the highest 24-bit
  // address, 0xFFFFFF. 0x0008000180010000 also sets the bit above 0x80000000, which asks for
  // 64-bit addressing.
  const FailureCase cases[] = {
      {"ECKD volume without record 1", false, kPswAt10000, false, "READ IPL: unit check"},
      {"FBA volume with an empty block 0", true, kPswAt10000, false, "holds no IPL record"},
      {"PSW without bit 12", false, 0x0000000080010000, true, "IPL PSW 0000000080010000"},
      {"24-bit PSW above 16 MiB", true, 0x0008000001000000, true, "is not valid"},
      {"64-bit addressing in a short PSW", false, 0x0008000180010000, true, "is not valid"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image =
        c.fba ? FbaVolume(c.psw).image(c.with_record) : EckdVolume(c.psw).image(c.with_record);
    std::vector<std::string> arguments = drive("d0", dir_.Write("volume", image));
    arguments.push_back("-device");
    // Neither device gets a bootindex, so the machine starts without a load and the error comes
    // from the direct call below.
    arguments.push_back(c.fba ? "tormel-fba,drive=d0,devno=fe.0.0300" + iothread()
                              : eckd_device("d0", ",devno=fe.0.0300" + iothread()));
    const auto rig = machine(arguments);
    ASSERT_NE(rig, nullptr);
    EngineError error;
    Subchannel& sch = *rig->css().find_devno(0, 0x0300);
    EXPECT_FALSE(load_from_device(rig->css(), sch, error).has_value());
    EXPECT_THAT(error.message(), HasSubstr("device fe.0.0300"));
    EXPECT_THAT(error.message(), HasSubstr(c.error));
    // A failed load must clean up as a good one does: the guest may see neither an interruption
    // nor subchannel status from the loader's I/O.
    EXPECT_FALSE(rig->css().interruption_pending());
    EXPECT_EQ(sch.schib.scsw.ctrl, 0);
  }
}

TEST_P(IplLoaderTest, OnlyDisksOfThisMachineAreLoadedFrom) {
  const auto rig = machine({"-device", "virtio-balloon-ccw,devno=fe.0.0400"});
  ASSERT_NE(rig, nullptr);
  EngineError error;
  Subchannel& sch = *rig->css().find_devno(0, 0x0400);
  EXPECT_FALSE(load_from_device(rig->css(), sch, error).has_value());
  EXPECT_THAT(error.message(), HasSubstr("cannot be loaded from"));
  IplParameterBlock block = ccw_iplb(sch, "", "");
  // Only the device number in bytes 110 and 111 changes, to one that no device of this machine
  // has, so the lookup itself must fail.
  store_be<uint16_t>(&block[110], 0x0999);
  EXPECT_FALSE(load_from_iplb(rig->css(), block, error).has_value());
  EXPECT_THAT(error.message(), HasSubstr("no device fe.0.0999"));
}

// false runs the devices without a thread, true puts them on io0; the suite's prefix tells which
// of the two failed.
INSTANTIATE_TEST_SUITE_P(Synchronous, IplLoaderTest, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(OnAnIoThread, IplLoaderTest, ::testing::Values(true));

}  // namespace
}  // namespace tormel::engine::s390x
