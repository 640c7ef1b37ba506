/*
 * Plays the guest against the channel subsystem: the tests lay out CCWs, ORBs and SCHIBs in guest
 * storage, issue the I/O instructions and compare condition codes, status words and interruptions.
 * Most use a fixture with one enabled subchannel, whose scripted device returns queued answers
 * from its CCW callback and records the CCWs it was given. A started program leaves its status
 * pending until TSCH, so a test collects it, clears it or resets the subchannel before the next
 * start. Later tests cover channel reports, QDIO, CHSC and device numbers.
 */
#include "engine/hw/s390x/css.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint8_t kCmdWrite = 0x01;
constexpr uint8_t kCmdControl = 0x07;
constexpr uint8_t kCmdSearch = 0x31;
constexpr uint8_t kCmdOther = 0x0B;

// One machine with one scripted device at fe.0.0100. A subchannel takes the lowest free number of
// its set, so this one is number 0, and tests can use 0x00010001 for a subchannel that does not
// exist.
class CssTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.ok());
    device = rig.plug(std::make_unique<ScriptedDevice>(), {{"devno", "fe.0.0100"}});
    ASSERT_NE(device->subchannel(), nullptr);
    sch = device->subchannel();
    // SSCH answers 3 on a disabled subchannel, so it is enabled here, at the rig's default
    // subclass 3.
    rig.enable(*sch);
  }

  // The rig is declared before the device, so the device is destroyed first, while its machine
  // still exists.
  CssRig rig;
  std::unique_ptr<ScriptedDevice> device;
  Subchannel* sch = nullptr;
};

// What each answer of a CCW callback makes of a one-CCW program.
struct ContractCase {
  const char* name;
  ScriptedDevice::Answer answer;
  // The expected status control and activity are compared separately, each under its own mask of
  // the same SCSW control field; the function bits are the start function in every case.
  uint16_t status_control;
  uint16_t activity;
  uint8_t dstat;
  uint8_t cstat;
  uint8_t sense0;
  bool interruption;
};

TEST_F(CssTest, CallbackResultsEndTheProgramAsTheContractSays) {
  constexpr uint16_t kFinal = kPrimaryStatus | kSecondaryStatus | kStatusPending;
  const ContractCase cases[] = {
      {"done", {.result = 0}, kFinal, 0, kChannelEnd | kDeviceEnd, 0, 0, true},
      {"suspended", {.result = -EINPROGRESS}, 0, kSuspended, 0, 0, 0, true},
      {"deferred", {.result = -EALREADY}, 0, kSubchannelActive | kDeviceActive, 0, 0, 0, false},
      {"command reject", {.result = -ENOSYS}, kFinal | kAlertStatus, 0, kUnitCheck, 0, 0x80, true},
      {"device status",
       {.result = -EIO, .dstat = kUnitCheck | kChannelEnd | kDeviceEnd, .sense0 = 0x10},
       kFinal | kAlertStatus, 0, kUnitCheck | kChannelEnd | kDeviceEnd, 0, 0x10, true},
      {"program check", {.result = -EINVAL}, kFinal | kAlertStatus, 0, 0, kProgramCheck, 0, true},
      {"any other error", {.result = -E2BIG}, kFinal | kAlertStatus, 0, 0, kProgramCheck, 0, true},
  };
  for (const ContractCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left the program suspended, deferred or with its status pending,
    // and then SSCH would not answer 0. The sense bytes are zeroed too, so that byte 0 shows this
    // case's result.
    rig.css().reset_subchannel(*sch);
    sch->sense_data.fill(0);
    rig.enable(*sch);
    // This replaces the whole queue for the command. Its single answer stays in place, since the
    // device does not pop the last one.
    device->script[kCmdWrite] = {c.answer};
    rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
    ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));
    const Scsw scsw = rig.status(*sch);
    EXPECT_EQ(scsw.ctrl & kStatusMask, c.status_control);
    EXPECT_EQ(scsw.ctrl & kActivityMask, c.activity);
    EXPECT_EQ(scsw.ctrl & kFunctionMask, kStartFunction);
    EXPECT_EQ(scsw.dstat, c.dstat);
    EXPECT_EQ(scsw.cstat, c.cstat);
    // Only -EIO leaves the CCW address to the device.
    if (c.status_control != 0 && c.answer.result != -EIO) {
      // The address is that of the CCW after the last one used: 0x2000 + 8 = 0x2008, also for a
      // suspended program if its status were compared here.
      EXPECT_EQ(scsw.cpa, kCcwsAt + 8);
    }
    EXPECT_EQ(sch->sense_data[0], c.sense0);
    // An interruption needs status to present, so a case that expects no status control expects
    // none pending, the suspended one included.
    EXPECT_EQ(rig.css().interruption_pending(), c.interruption && c.status_control != 0);
    const std::optional<IoInterruption> io = rig.css().take_interruption();
    if (io) {
      EXPECT_EQ(io->sch_id, sch->sch_id_word());
      EXPECT_EQ(io->intparm, 0xCAFE0001u);
      // The subclass is in bits 2-4 counted from the left, so subclass 3 gives 3 << 27 =
      // 0x18000000.
      EXPECT_EQ(io->iiw, 3u << 27);
    }
  }
}

TEST_F(CssTest, AgainReissuesTheCcwAtOnce) {
  // The first answer is popped and the second stays, so the same CCW is seen twice, and one
  // interruption ends the program.
  device->script[kCmdWrite] = {{.result = -EAGAIN}, {.result = 0}};
  rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
  const Scsw scsw = rig.run(*sch, kCcwsAt);
  EXPECT_EQ(device->calls.size(), 2u);
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
}

TEST_F(CssTest, DeferredProgramWaitsForTheDeviceAndThenGoesOn) {
  device->script[kCmdWrite] = {{.result = -EALREADY}, {.result = 0}};
  device->script[kCmdOther] = {{.result = 0}};
  // Command chaining makes the deferral happen in the middle of a program, so the test sees that
  // the resume carries on to the next CCW.
  rig.ccw1(kCcwsAt, kCmdWrite, kChainCommand, 4, kDataAt);
  rig.ccw1(kCcwsAt + 8, kCmdOther, 0, 4, kDataAt);
  ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));

  const Scsw waiting = rig.status(*sch);
  EXPECT_EQ(waiting.ctrl, kStartFunction | kSubchannelActive | kDeviceActive);
  EXPECT_TRUE(sch->ccw_deferred);
  // With no status pending TSCH answers 1, and the deferred program is left as it was.
  EXPECT_EQ(rig.test(*sch).first, 1u);
  // Waits 10 ms to see that no interruption comes; a longer wait would only slow a passing test.
  EXPECT_FALSE(rig.harness().wait_io(10'000'000));
  // A second start while deferred finds the subchannel busy.
  EXPECT_EQ(rig.start(*sch, kCcwsAt), cc(2));

  // The deferred flag is still set, so this enters the work function again. It interprets the CCW
  // at 0x2000 anew, gets 0, chains to 0x2008 and ends at 0x2010.
  device->resume();
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  const auto [code, scsw] = rig.test(*sch);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(scsw.cpa, kCcwsAt + 16);
  EXPECT_EQ(device->calls.size(), 3u);  // the deferred CCW twice, then the chained one
  // TSCH took the status, and with it the start function and the activity bits are gone.
  EXPECT_EQ(rig.status(*sch).ctrl, 0);
  EXPECT_FALSE(rig.css().interruption_pending());
}

TEST_F(CssTest, HaltOfADeferredProgramEndsItAndTheLateCompletionChangesNothing) {
  device->script[kCmdWrite] = {{.result = -EALREADY}, {.result = 0}};
  rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
  ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));
  ASSERT_EQ(rig.css().hsch(sch->sch_id_word()), cc(0));
  // The device looks at this flag before it resumes, so clearing it is what makes the late
  // completion harmless.
  EXPECT_FALSE(sch->ccw_deferred);

  // Taking the interruption does not clear the status: the subchannel keeps it pending until the
  // TSCH at the end of the test.
  ASSERT_TRUE(rig.css().take_interruption());
  EXPECT_FALSE(rig.css().interruption_pending());
  const Scsw halted = rig.status(*sch);
  EXPECT_EQ(halted.ctrl & kStatusMask, kStatusPending);
  EXPECT_EQ(halted.ctrl & (kSubchannelActive | kDeviceActive), 0);
  EXPECT_EQ(halted.dstat, kDeviceEnd);
  // The address is past the CCW that was deferred, although that CCW never completed.
  EXPECT_EQ(halted.cpa, kCcwsAt + 8);

  // The script still holds a second answer, so a callback made by mistake would succeed and show
  // up as a second call.
  device->resume();
  EXPECT_EQ(device->calls.size(), 1u);
  EXPECT_FALSE(rig.css().interruption_pending());
  const auto [code, scsw] = rig.test(*sch);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(scsw.dstat, kDeviceEnd);
  EXPECT_EQ(rig.status(*sch).ctrl, 0);
}

TEST_F(CssTest, ClearAndResetDiscardADeferredProgram) {
  for (const bool by_reset : {false, true}) {
    SCOPED_TRACE(by_reset ? "reset" : "clear");
    // Both rounds use the same device, so the calls are counted afresh in each.
    device->calls.clear();
    device->script[kCmdWrite] = {{.result = -EALREADY}, {.result = 0}};
    rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
    ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));
    ASSERT_TRUE(sch->ccw_deferred);
    if (by_reset) {
      device->reset();
      EXPECT_EQ(rig.status(*sch).ctrl, 0);
      // The count covers both rounds: a clear does not call the device's disable, and the reset
      // calls it once.
      EXPECT_EQ(device->disables, 1);
      rig.enable(*sch);
    } else {
      ASSERT_EQ(rig.css().csch(sch->sch_id_word()), cc(0));
      const Scsw cleared = rig.status(*sch);
      // Exact equality: the clear has removed the start function and the activity bits, not just
      // added its own.
      EXPECT_EQ(cleared.ctrl, kClearFunction | kStatusPending);
      ASSERT_TRUE(rig.css().take_interruption());
      // Without this TSCH the clear's status would stay pending, and the start in the reset round
      // would answer 1.
      EXPECT_EQ(rig.test(*sch).first, 0u);
    }
    EXPECT_FALSE(sch->ccw_deferred);
    device->resume();
    EXPECT_EQ(device->calls.size(), 1u);
    EXPECT_FALSE(rig.css().interruption_pending());
  }
}

TEST_F(CssTest, StatusModifierSkipsExactlyOneCcw) {
  // The device adds the status modifier to a successful result. Chaining then goes from 0x2000
  // past 0x2008 to 0x2010, and the program ends at 0x2018.
  device->script[kCmdSearch] = {{.result = 0, .dstat = kStatusModifier}};
  device->script[kCmdControl] = {{.result = 0}};
  device->script[kCmdOther] = {{.result = 0}};
  rig.ccw1(kCcwsAt, kCmdSearch, kChainCommand, 4, kDataAt);
  rig.ccw1(kCcwsAt + 8, kCmdControl, kChainCommand, 4, kDataAt);
  rig.ccw1(kCcwsAt + 16, kCmdOther, 0, 4, kDataAt);
  const Scsw scsw = rig.run(*sch, kCcwsAt);
  ASSERT_EQ(device->calls.size(), 2u);
  EXPECT_EQ(device->calls[0].cmd, kCmdSearch);
  EXPECT_EQ(device->calls[1].cmd, kCmdOther);
  EXPECT_EQ(scsw.cpa, kCcwsAt + 24);
  // The modifier belonged to the search alone and does not show in the ending status.
  EXPECT_EQ(scsw.dstat, kChannelEnd | kDeviceEnd);
}

TEST_F(CssTest, At255TicsTheNextOneIsAProgramCheckAndOnlyAStartResetsTheCount) {
  // A command and a TIC back to it: a loop that only the TIC limit ends.
  device->script[kCmdControl] = {{.result = 0}};
  rig.ccw1(kCcwsAt, kCmdControl, kChainCommand, 1, kDataAt);
  rig.ccw1(kCcwsAt + 8, kCmdTic, 0, 0, kCcwsAt);
  Scsw scsw = rig.run(*sch, kCcwsAt);
  // The first call needs no TIC and each of the 255 TICs brings one more, so 1 + 255 = 256. The
  // next TIC fails, and the address left is 8 past it: 0x2008 + 8 = 0x2010.
  EXPECT_EQ(device->calls.size(), 256u);  // 255 TICs taken
  EXPECT_EQ(scsw.cstat, kProgramCheck);
  EXPECT_EQ(scsw.cpa, kCcwsAt + 16);

  // Suspended after 100 TICs and resumed: the count goes on from 100.
  device->calls.clear();
  // A hundred successes, each followed by a TIC, then a suspension at call 101. The final 0 stays
  // in the queue and serves the rest of the loop.
  std::deque<ScriptedDevice::Answer> answers(100, {.result = 0});
  answers.push_back({.result = -EINPROGRESS});
  answers.push_back({.result = 0});
  device->script[kCmdControl] = answers;
  ASSERT_EQ(rig.start(*sch, kCcwsAt, kOrbFormat1 | kOrbSuspend), cc(0));
  EXPECT_EQ(rig.status(*sch).ctrl & kSuspended, kSuspended);
  EXPECT_EQ(device->calls.size(), 101u);
  ASSERT_EQ(rig.css().rsch(sch->sch_id_word()), cc(0));
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  scsw = rig.test(*sch).second;
  EXPECT_EQ(scsw.cstat, kProgramCheck);
  // 101 calls before the suspension, one for the CCW issued again by RSCH, and one for each of the
  // 255 - 100 = 155 TICs left: 257. A count restarted by RSCH would give 101 + 256 = 357.
  EXPECT_EQ(device->calls.size(), 257u);

  device->calls.clear();
  scsw = rig.run(*sch, kCcwsAt);
  // The queue is down to its repeating 0, so a fresh start runs the full loop again, its count
  // back at 0.
  EXPECT_EQ(device->calls.size(), 256u);
}

TEST_F(CssTest, LocationZeroHoldsOnlyAFirstReadCcw) {
  device->script[kCmdRead] = {{.result = 0}};
  device->script[kCmdControl] = {{.result = 0}};
  // Channel program address 0 is accepted when the CCW there is a READ, the form an initial
  // program load uses.
  rig.ccw1(0, kCmdRead, 0, 24, kDataAt);
  EXPECT_EQ(rig.run(*sch, 0).dstat, kChannelEnd | kDeviceEnd);
  EXPECT_EQ(device->calls.size(), 1u);

  rig.ccw1(0, kCmdControl, 0, 24, kDataAt);
  EXPECT_EQ(rig.run(*sch, 0).cstat, kProgramCheck);

  // A TIC to location 0 is a program check even when a READ lies there.
  rig.ccw1(0, kCmdRead, 0, 24, kDataAt);
  rig.ccw1(kCcwsAt, kCmdControl, kChainCommand, 1, kDataAt);
  rig.ccw1(kCcwsAt + 8, kCmdTic, 0, 0, 0);
  device->calls.clear();
  EXPECT_EQ(rig.run(*sch, kCcwsAt).cstat, kProgramCheck);
  // The one call is the control CCW before the TIC; the READ at 0 never reached the device.
  EXPECT_EQ(device->calls.size(), 1u);
}

TEST_F(CssTest, MalformedCcwsAreProgramChecks) {
  struct Case {
    const char* name;
    uint8_t cmd;
    uint8_t flags;
    uint16_t count;
    bool format1;
  };
  const Case cases[] = {
      {"command code with low bits 0", 0x10, 0, 4, true},
      {"format-1 x8 other than TIC", 0x18, 0, 4, true},
      {"format-0 count 0", kCmdWrite, 0, 0, false},
      {"modified indirect data", kCmdWrite, kModifiedIndirectData, 4, true},
      {"suspend flag without suspend control", kCmdWrite, kSuspendFlag, 4, true},
      {"TIC with flags", kCmdTic, kChainCommand, 0, true},
  };
  // The write command would succeed if it got through, so a program check in its cases can come
  // only from the interpreter.
  device->script[kCmdWrite] = {{.result = 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->calls.clear();
    if (c.format1) {
      rig.ccw1(kCcwsAt, c.cmd, c.flags, c.count, kDataAt);
    } else {
      // Format 0 keeps the flags and the count in other bytes than format 1, and the ORB must name
      // the same format as the CCW laid out here.
      rig.ccw0(kCcwsAt, c.cmd, c.flags, c.count, kDataAt);
    }
    EXPECT_EQ(rig.run(*sch, kCcwsAt, c.format1 ? kOrbFormat1 : 0).cstat, kProgramCheck);
    // The checks come before the callback, so the device sees none of these CCWs.
    EXPECT_TRUE(device->calls.empty());
  }
  // Misaligned CCW address.
  EXPECT_EQ(rig.run(*sch, kCcwsAt + 4).cstat, kProgramCheck);
}

TEST_F(CssTest, Format0CcwsAndIndirectDataReachTheDevice) {
  for (uint32_t i = 0; i < 0x3000; ++i) *rig.at(0x20000 + i) = static_cast<uint8_t>(i * 7);
  // Format-1 IDAWs: the first begins inside its 2K block, the next ones at block starts.
  store_be<uint32_t>(rig.at(0x9000), 0x20700);
  store_be<uint32_t>(rig.at(0x9004), 0x22000);
  device->script[kCmdWrite] = {{.result = 0, .take = 0x900}};
  rig.ccw0(kCcwsAt, kCmdWrite, kIndirectData, 0x900, 0x9000);
  EXPECT_EQ(rig.run(*sch, kCcwsAt, 0).dstat, kChannelEnd | kDeviceEnd);
  ASSERT_EQ(device->taken.size(), 0x900u);
  EXPECT_TRUE(std::equal(device->taken.begin(), device->taken.begin() + 0x100, rig.at(0x20700)));
  EXPECT_TRUE(std::equal(device->taken.begin() + 0x100, device->taken.end(), rig.at(0x22000)));

  // Format-2 IDAWs of 4K blocks.
  device->taken.clear();
  // With 4K blocks the first one ends at 0x21000, again 0x100 bytes after the start, so the split
  // is the same as above.
  store_be<uint64_t>(rig.at(0x9000), 0x20F00);
  store_be<uint64_t>(rig.at(0x9008), 0x22000);
  rig.ccw1(kCcwsAt, kCmdWrite, kIndirectData, 0x900, 0x9000);
  EXPECT_EQ(rig.run(*sch, kCcwsAt, kOrbFormat1 | kOrbIdaw64).dstat, kChannelEnd | kDeviceEnd);
  ASSERT_EQ(device->taken.size(), 0x900u);
  EXPECT_TRUE(std::equal(device->taken.begin(), device->taken.begin() + 0x100, rig.at(0x20F00)));
  EXPECT_TRUE(std::equal(device->taken.begin() + 0x100, device->taken.end(), rig.at(0x22000)));

  // A second IDAW that does not begin a block is a program check.
  store_be<uint64_t>(rig.at(0x9008), 0x22010);
  EXPECT_EQ(rig.run(*sch, kCcwsAt, kOrbFormat1 | kOrbIdaw64).cstat, kProgramCheck);
}

TEST_F(CssTest, SenseIdAndSenseAreTheChannelsOwn) {
  // The count asks for more than there is: 8 bytes are moved and 56 remain. Length suppression
  // keeps the short transfer from being reported as an incorrect length.
  rig.ccw1(kCcwsAt, kCmdSenseId, kSuppressLength, 64, kDataAt);
  const Scsw scsw = rig.run(*sch, kCcwsAt);
  EXPECT_EQ(scsw.count, 64 - 8);
  // A byte of 0xFF, the control unit type and model, the device type and model, and a zero byte;
  // the values are those the scripted device passes at realize.
  EXPECT_THAT(std::vector<uint8_t>(rig.at(kDataAt), rig.at(kDataAt + 8)),
              ElementsAre(0xFF, 0x12, 0x34, 0x01, 0x56, 0x78, 0x02, 0x00));
  EXPECT_TRUE(device->calls.empty());

  // A command reject leaves its sense byte for BASIC SENSE, which then clears it.
  rig.ccw1(kCcwsAt, 0x77, 0, 4, kDataAt);
  EXPECT_EQ(rig.run(*sch, kCcwsAt).dstat, kUnitCheck);
  rig.ccw1(kCcwsAt, kCmdSense, 0, 32, kDataAt);
  EXPECT_EQ(rig.run(*sch, kCcwsAt).count, 0);
  EXPECT_EQ(*rig.at(kDataAt), 0x80);
  EXPECT_EQ(sch->sense_data[0], 0);
}

TEST_F(CssTest, ConcurrentSenseComesWithTheIrb) {
  rig.enable(*sch, /*concurrent_sense=*/true);
  device->script[kCmdWrite] = {{.result = -EIO, .dstat = kUnitCheck, .sense0 = 0x42}};
  rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
  const Scsw scsw = rig.run(*sch, kCcwsAt);
  EXPECT_NE(scsw.flags & kScswExtendedControl, 0);
  // The extended-control words begin at byte 32 of the IRB. Delivering the sense there also clears
  // the subchannel's copy, so a later BASIC SENSE would not report it again.
  EXPECT_EQ(*rig.at(kIrbAt + 32), 0x42);
  EXPECT_EQ(sch->sense_data[0], 0);
}

TEST_F(CssTest, InstructionsAnswerWithTheirConditionCodes) {
  const uint32_t id = sch->sch_id_word();
  // The word lacks the bit 0x00010000 that a subchannel id must carry, so this is an operand
  // exception rather than condition code 3.
  EXPECT_EQ(rig.css().ssch(0x00000100, kOrbAt), program_interruption(kOperandException));
  EXPECT_EQ(rig.css().ssch(id, kOrbAt + 2), program_interruption(kSpecificationException));
  // The address is aligned but far beyond the machine's 64M of storage.
  EXPECT_EQ(rig.css().ssch(id, 1ULL << 40), program_interruption(kAddressingException));
  EXPECT_EQ(rig.css().ssch(0x00010001, kOrbAt), cc(3));
  EXPECT_EQ(rig.css().stsch(0x00010001, kSchibAt), cc(3));
  EXPECT_EQ(rig.css().tsch(0x00010001, kIrbAt), cc(3));
  EXPECT_EQ(rig.css().tpi(kIrbAt), cc(0));

  // Reserved ORB bits and MIDAW are operand exceptions.
  store(rig.at(kOrbAt), Orb{.ctrl0 = kOrbFormat1 | kOrbReserved0, .lpm = 0xFF, .cpa = kCcwsAt});
  EXPECT_EQ(rig.css().ssch(id, kOrbAt), program_interruption(kOperandException));

  // A pending status makes SSCH, HSCH, MSCH and RSCH answer 1, CSCH 0.
  device->script[kCmdWrite] = {{.result = 0}};
  rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
  ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));
  // The program has already ended, so this start finds pending status and answers 1; a program
  // still active would make it 2.
  EXPECT_EQ(rig.start(*sch, kCcwsAt), cc(1));
  EXPECT_EQ(rig.css().hsch(id), cc(1));
  EXPECT_EQ(rig.css().rsch(id), cc(1));
  EXPECT_EQ(rig.css().msch(id, kSchibAt), cc(1));
  // TPI takes the interruption and stores the subchannel id and parameter.
  EXPECT_EQ(rig.css().tpi(0x7000), cc(1));
  EXPECT_EQ(load_be<uint32_t>(rig.at(0x7000)), id);
  EXPECT_EQ(load_be<uint32_t>(rig.at(0x7004)), 0xCAFE0001u);
  // TPI removed the interruption but left the status, so the first TSCH still gets 0 and only the
  // second gets 1.
  EXPECT_EQ(rig.test(*sch).first, 0u);
  EXPECT_EQ(rig.test(*sch).first, 1u);
  // No status is pending any more, but no program is suspended either, which RSCH answers with 2.
  EXPECT_EQ(rig.css().rsch(id), cc(2));

  // Disabled: not operational.
  Schib schib = load_schib(rig.at(kSchibAt));
  ASSERT_EQ(rig.css().stsch(id, kSchibAt), cc(0));
  schib = load_schib(rig.at(kSchibAt));
  schib.pmcw.flags &= ~kPmcwEnabled;
  store(rig.at(kSchibAt), schib);
  ASSERT_EQ(rig.css().msch(id, kSchibAt), cc(0));
  // The count is 1 because only an MSCH that turns the enable bit off has reached the device's
  // disable.
  EXPECT_EQ(device->disables, 1);
  EXPECT_EQ(rig.start(*sch, kCcwsAt), cc(3));
  // A reserved PMCW bit is an operand exception.
  schib.pmcw.flags |= 0x0100;
  store(rig.at(kSchibAt), schib);
  EXPECT_EQ(rig.css().msch(id, kSchibAt), program_interruption(kOperandException));
}

TEST_F(CssTest, TpiHonoursTheSubclassMaskAndStoresTheLowcoreCode) {
  rig.enable(*sch, false, /*isc=*/5);
  device->script[kCmdWrite] = {{.result = 0}};
  rig.ccw1(kCcwsAt, kCmdWrite, 0, 4, kDataAt);
  ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));
  // The mask counts subclasses from the left: 0x80 >> 4 = 0x08 opens only subclass 4, and 0x80 >>
  // 5 = 0x04 opens subclass 5, where the interruption waits.
  rig.css().tpi_isc_mask = 0x80 >> 4;
  EXPECT_EQ(rig.css().tpi(0), cc(0));
  rig.css().tpi_isc_mask = 0x80 >> 5;
  EXPECT_EQ(rig.css().tpi(0), cc(1));
  // Address 0 selects the lowcore form: the subchannel id at 184, the parameter at 188 and the
  // identification word at 192.
  EXPECT_EQ(load_be<uint32_t>(rig.at(184)), sch->sch_id_word());
  EXPECT_EQ(load_be<uint32_t>(rig.at(192)), 5u << 27);
}

// A processor looks without the big lock: whatever is pending shows from before the wake-up
// until it has been taken or reset away.
TEST_F(CssTest, WhatMayBePendingShowsBeforeTheWakeUp) {
  ChannelSubsystem& css = rig.css();
  bool shown_at_wakeup = false;
  // The callback reads the flag at the moment of the wake-up, so a flag set only afterwards would
  // be caught as false.
  css.on_interruption = [&] { shown_at_wakeup = css.interruption_may_be_pending(); };
  EXPECT_FALSE(css.interruption_may_be_pending());
  css.post_adapter_interrupt(3);
  EXPECT_TRUE(shown_at_wakeup);
  EXPECT_FALSE(css.take_interruption(0x80 >> 2));
  EXPECT_TRUE(css.interruption_may_be_pending()) << "another subclass";
  EXPECT_TRUE(css.take_interruption(0x80 >> 3));
  EXPECT_FALSE(css.interruption_may_be_pending());

  shown_at_wakeup = false;
  EXPECT_EQ(css.rchp(sch->schib.pmcw.chpid[0]), cc(0));
  EXPECT_TRUE(shown_at_wakeup);
  // Taking the condition is enough to drop the flag. The report word itself is still queued, but
  // the flag follows the condition and not the words.
  EXPECT_TRUE(css.take_channel_report_condition());
  EXPECT_FALSE(css.interruption_may_be_pending());

  css.post_adapter_interrupt(0);
  css.reset();
  EXPECT_FALSE(css.interruption_may_be_pending());
  // The callback refers to locals of this test, so it is removed before they go; the rig lives on
  // until the fixture is destroyed.
  css.on_interruption = nullptr;
}

// RESET CHANNEL PATH of an installed path reports its end in a channel-report word, which makes
// the machine-check condition pending; STCRW's words come in order, and the condition is taken
// once. A path not installed is cc 3 and reports nothing; a system reset drops what is unstored.
TEST_F(CssTest, ResetChannelPathEndsInAChannelReport) {
  ChannelSubsystem& css = rig.css();
  const uint8_t chpid = sch->schib.pmcw.chpid[0];
  int wakeups = 0;
  css.on_interruption = [&] { ++wakeups; };
  EXPECT_FALSE(css.channel_report_pending());
  EXPECT_EQ(css.rchp(0xFF), cc(3));
  EXPECT_FALSE(css.channel_report_pending());
  EXPECT_EQ(css.take_channel_report(), std::nullopt);

  // Two resets queue two words and wake twice, but they share one condition, which is taken once
  // below.
  EXPECT_EQ(css.rchp(chpid), cc(0));
  EXPECT_EQ(css.rchp(chpid), cc(0));
  EXPECT_EQ(wakeups, 2);
  EXPECT_TRUE(css.channel_report_pending());
  EXPECT_TRUE(css.take_channel_report_condition());
  EXPECT_FALSE(css.take_channel_report_condition()) << "a second processor takes it too";
  // Solicited, from a channel path, "initialized", naming the path.
  const uint32_t expected = 0x44020000u | chpid;
  EXPECT_EQ(css.take_channel_report(), expected);
  EXPECT_EQ(css.take_channel_report(), expected);
  EXPECT_EQ(css.take_channel_report(), std::nullopt);

  // Stored before the interruption came: the condition ends with the last word.
  EXPECT_EQ(css.rchp(chpid), cc(0));
  EXPECT_EQ(css.take_channel_report(), expected);
  EXPECT_FALSE(css.channel_report_pending());

  EXPECT_EQ(css.rchp(chpid), cc(0));
  css.reset();
  EXPECT_FALSE(css.channel_report_pending());
  EXPECT_EQ(css.take_channel_report(), std::nullopt);
  css.on_interruption = nullptr;
}

// Reports beyond the bound are lost, and the last one kept says so; the guest still gets every
// word that was kept.
TEST_F(CssTest, ChannelReportsBeyondTheBoundAreLostAndTheLastKeptSaysSo) {
  ChannelSubsystem& css = rig.css();
  // Makes 256 + 3 = 259 reports. Words 0 to 255 are kept and the last three are lost.
  for (uint32_t i = 0; i < ChannelSubsystem::kMostChannelReports + 3; ++i) {
    css.make_channel_report(0x00030000 | i);
  }
  for (uint32_t i = 0; i + 1 < ChannelSubsystem::kMostChannelReports; ++i) {
    ASSERT_EQ(css.take_channel_report(), 0x00030000 | i);
  }
  // The mark goes on the last word kept, number 255, so it reads 0x200300FF; the words before it
  // are unchanged.
  EXPECT_EQ(css.take_channel_report(),
            kCrwOverflow | 0x00030000 | (ChannelSubsystem::kMostChannelReports - 1));
  EXPECT_EQ(css.take_channel_report(), std::nullopt);
}

TEST_F(CssTest, PathMaskWithoutTheVirtualPathIsADeferredConditionCode3) {
  // The subchannel has a single path, which the mask 0x40 does not select. SSCH still answers 0,
  // and the refusal appears only in the status.
  store(rig.at(kOrbAt), Orb{.ctrl0 = kOrbFormat1, .lpm = 0x40, .cpa = kCcwsAt});
  ASSERT_EQ(rig.css().ssch(sch->sch_id_word(), kOrbAt), cc(0));
  const Scsw scsw = rig.status(*sch);
  EXPECT_EQ(scsw.flags & kScswDeferredCc3, kScswDeferredCc3);
  EXPECT_EQ(scsw.ctrl & kStatusMask, kAlertStatus | kStatusPending);
  EXPECT_TRUE(device->calls.empty());
}

class CountingAdapter : public QdioAdapter {
 public:
  void reset() override { ++resets; }
  unsigned signal(Subchannel&, uint64_t&, uint64_t, uint64_t) override { return 0; }
  void store_ssqd(const Subchannel&, uint8_t* descriptor) const override { descriptor[0] = 0xC0; }
  int resets = 0;
};

TEST_F(CssTest, DisablingMschAndResetResetTheQdioState) {
  CountingAdapter adapter;
  rig.css().attach_qdio(*sch, adapter, [] {});
  // Counts from after the attachment, so the test does not depend on whether attaching resets the
  // adapter.
  const int attached = adapter.resets;
  const uint32_t id = sch->sch_id_word();
  ASSERT_EQ(rig.css().stsch(id, kSchibAt), cc(0));
  Schib schib = load_schib(rig.at(kSchibAt));
  EXPECT_NE(schib.pmcw.flags & kPmcwQdio, 0);
  // Still enabled: nothing.
  schib.pmcw.intparm = 7;
  store(rig.at(kSchibAt), schib);
  ASSERT_EQ(rig.css().msch(id, kSchibAt), cc(0));
  EXPECT_EQ(adapter.resets, attached);
  schib.pmcw.flags &= ~kPmcwEnabled;
  store(rig.at(kSchibAt), schib);
  ASSERT_EQ(rig.css().msch(id, kSchibAt), cc(0));
  EXPECT_EQ(adapter.resets, attached + 1);
  // The subchannel is already disabled here, and the reset still reaches the adapter.
  rig.css().reset_subchannel(*sch);
  EXPECT_EQ(adapter.resets, attached + 2);
  // The QDIO flag survives the reset.
  EXPECT_NE(sch->schib.pmcw.flags & kPmcwQdio, 0);
  // The adapter is a local that the subchannel does not own, so it must be detached before it goes
  // out of scope.
  rig.css().detach_qdio(*sch);
}

// SSQD requests and the response header they get.
struct SsqdCase {
  const char* name;
  uint16_t length;
  // The request word at byte 4, with the set, the format and the first subchannel; the field after
  // it is the last subchannel, at byte 10.
  uint32_t word4;
  uint16_t last;
  uint16_t response_length;
  uint16_t response_code;
};

TEST_F(CssTest, StoreSubchannelQdioDataAnswersEachRequestWithItsCode) {
  const SsqdCase cases[] = {
      {"first 5, last 6", 0x10, 5, 6, 0x0008, 0x0003},
      {"format 1", 0x10, 0x00010000, 0, 0x0008, 0x0007},
      {"no such subchannel", 0x10, 9, 9, 0x0008, 0x0008},
      {"reserved bits", 0x10, 0x00400000, 0, 0x0008, 0x0003},
      {"request length 0x18", 0x18, 0, 0, 0x0008, 0x0003},
      {"a subchannel without QDIO", 0x10, 0, 0, 0x0028, 0x0001},
  };
  for (const SsqdCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills the page with a nonzero pattern, so zeros found in the response were written by the
    // call.
    std::fill_n(rig.at(kChscAt), 4096, 0xEE);
    store_be<uint16_t>(rig.at(kChscAt), c.length);
    store_be<uint16_t>(rig.at(kChscAt + 2), 0x0024);
    store_be<uint32_t>(rig.at(kChscAt + 4), c.word4);
    store_be<uint16_t>(rig.at(kChscAt + 8), 0);
    store_be<uint16_t>(rig.at(kChscAt + 10), c.last);
    store_be<uint32_t>(rig.at(kChscAt + 12), 0);
    ASSERT_EQ(rig.css().chsc(kChscAt), cc(0));
    // The response moves with the request length: at 0x6010 behind 0x10 bytes, and at 0x6018
    // behind 0x18.
    const uint8_t* response = rig.at(kChscAt + c.length);
    EXPECT_EQ(load_be<uint16_t>(response), c.response_length);
    EXPECT_EQ(load_be<uint16_t>(response + 2), c.response_code);
    EXPECT_EQ(load_be<uint32_t>(response + 4), 0u);
    if (c.response_code == 0x0001) {
      EXPECT_EQ(response[8], 0x40);  // valid, not QDIO capable
      // The descriptor begins at byte 8 of the response, so its subchannel number, at byte 2, is
      // read at 10.
      EXPECT_EQ(load_be<uint16_t>(response + 10), sch->schid());
      EXPECT_TRUE(std::all_of(response + 12, response + 40, [](uint8_t b) { return b == 0; }));
    }
  }
  // The frame: a page-aligned request of 16 to 4088 bytes in steps of 8.
  EXPECT_EQ(rig.css().chsc(kChscAt + 8), program_interruption(kSpecificationException));
  store_be<uint16_t>(rig.at(kChscAt), 12);
  EXPECT_EQ(rig.css().chsc(kChscAt), program_interruption(kOperandException));
  store_be<uint16_t>(rig.at(kChscAt), 0x10);
  store_be<uint16_t>(rig.at(kChscAt + 2), 0x7777);
  ASSERT_EQ(rig.css().chsc(kChscAt), cc(0));
  // The request is 0x10 bytes long, so 18 is the response code, 2 bytes into the response.
  EXPECT_EQ(load_be<uint16_t>(rig.at(kChscAt + 18)), 0x0004);
}

TEST_F(CssTest, SignalAdapterWithoutQdioIsConditionCode3AndDropsTheBusyBit) {
  uint64_t gr0 = 0xFFFFFFFF80000000ULL;
  // Only the bit 0x80000000 is cleared, even though the call fails; the upper half of the register
  // is kept.
  EXPECT_EQ(rig.css().siga(gr0, sch->sch_id_word(), 0x80000000, 0), cc(3));
  EXPECT_EQ(gr0, 0xFFFFFFFF00000000ULL);
  gr0 = 0x80000000;
  // This id is well formed but names number 0x2345, which does not exist, and the bit is dropped
  // here as well.
  EXPECT_EQ(rig.css().siga(gr0, 0x12345, 0, 0), cc(3));
  EXPECT_EQ(gr0, 0u);
}

TEST_F(CssTest, StschShowsGapsBelowTheLastSubchannelAsInvalid) {
  auto second = rig.plug(std::make_unique<ScriptedDevice>(), {{"devno", "fe.0.0200"}});
  auto third = rig.plug(std::make_unique<ScriptedDevice>(), {{"devno", "fe.0.0300"}});
  ASSERT_EQ(third->subchannel()->schid(), 2);
  // Destroying the device frees number 1 and leaves a gap between 0 and 2. STSCH answers 0 for the
  // gap, so a guest that scans upwards until condition code 3 still finds number 2.
  second.reset();
  EXPECT_EQ(rig.css().stsch(0x00010001, kSchibAt), cc(0));
  EXPECT_EQ(load_schib(rig.at(kSchibAt)).pmcw.flags & kPmcwDeviceValid, 0);
  EXPECT_EQ(rig.css().stsch(0x00010003, kSchibAt), cc(3));
  EXPECT_EQ(rig.css().stsch(0x00010002, kSchibAt), cc(0));
  EXPECT_EQ(load_schib(rig.at(kSchibAt)).pmcw.devno, 0x0300);
}

TEST(CcwDeviceTest, DeviceNumbersAreCheckedAndUnique) {
  CssRig rig;
  ASSERT_TRUE(rig.ok());
  auto first = rig.plug(std::make_unique<ScriptedDevice>(), {{"devno", "fe.1.0100"}});
  EXPECT_EQ(first->subchannel()->ssid(), 1);
  EXPECT_EQ(first->subchannel()->devno(), 0x0100);
  const std::pair<std::string, std::string> refused[] = {
      {"fe.0.100", "is not a device bus id"},
      {"fe.4.0100", "subchannel set 4 is beyond the last, 3"},
      {"0.0.0100", ""},
      {"fe.1.0100", "device fe.1.0100 is already in use"},
  };
  for (const auto& [devno, message] : refused) {
    SCOPED_TRACE(devno);
    ScriptedDevice device;
    device.set_machine(rig.machine().machine());
    EngineError error;
    // A bad number may be refused when the property is set or only at realize, and both report
    // into the same error.
    const bool made = device.set_property("devno", devno, error) && device.realize(error);
    EXPECT_FALSE(made);
    EXPECT_THAT(error.message(), ::testing::HasSubstr(message));
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
