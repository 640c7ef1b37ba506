#include "engine/hw/s390x/terminal3270.h"

#include <gmock/gmock.h>

#include "engine/hw/s390x/css_rig.h"
#include "engine/platform/test_support.h"
#include "pkg/base/text.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> bytes_of(std::string_view hex) {
  std::string digits;
  for (const char c : hex) {
    if (c != ' ') digits += c;
  }
  return HexDecode(digits).value();
}

// The display at fe.0.0009 on `line`, whose far end plays the TN3270 client.
class Terminal3270Test : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = std::make_unique<Terminal3270>();
    objects.add(*made);
    display = rig.plug(std::move(made), {{"devno", "fe.0.0009"}, {"chardev", "line"}});
    sch = display->subchannel();
    ASSERT_NE(sch, nullptr);
    rig.enable(*sch);
  }

  // A byte at a time, since the network may cut the stream anywhere.
  void client_sends(std::string_view hex) {
    for (const uint8_t byte : bytes_of(hex)) {
      const char c = static_cast<char>(byte);
      line.deliver_input({&c, 1});
    }
  }

  void connect(std::string_view terminal_type = "IBM-3278-2") {
    line.deliver_event(CharEvent::kOpened);
    client_sends("FFFB19 FFFD19 FFFB00 FFFD00 FFFB18 FFFA1F0050FFF0");
    client_sends("FFFA1800" + HexEncode(AsBytes(terminal_type)) + "FFF0");
  }

  std::string sent() { return ToUpper(HexEncode(AsBytes(line.take_output()))); }

  // Starts one CCW on kDataAt.
  IoResult start(uint8_t command, uint16_t count, uint8_t flags = 0, uint32_t cda = kDataAt) {
    rig.ccw1(kCcwsAt, command, flags, count, cda);
    return rig.start(*sch, kCcwsAt);
  }

  // The pending interruption's device and subchannel status and residual count, as TSCH stores
  // them, or "none".
  std::string interruption(int64_t timeout_ns = kIoPatienceNs) {
    if (!rig.harness().wait_io(timeout_ns)) return "none";
    const auto [code, scsw] = rig.test(*sch);
    if (code != 0) return fmt::format("tsch cc {}", code);
    const bool alert_only = (scsw.ctrl & kStatusMask) == (kAlertStatus | kStatusPending);
    return fmt::format("{:02X}{:02X} {}{}", scsw.dstat, scsw.cstat, scsw.count,
                       alert_only ? " unsolicited" : "");
  }

  std::string run(uint8_t command, uint16_t count = 1, uint8_t flags = 0) {
    if (start(command, count, flags) != cc(0)) return "not started";
    return interruption();
  }

  std::string run_write(uint8_t command, std::string_view hex) {
    const std::vector<uint8_t> data = bytes_of(hex);
    std::copy(data.begin(), data.end(), rig.at(kDataAt));
    return run(command, data.size());
  }

  std::string data(size_t length) {
    return ToUpper(HexEncode({rig.at(kDataAt), length}));
  }

  std::string sense() {
    EXPECT_EQ(run(kCmdSense, 1), "0C00 0");
    return data(1);
  }

  CssRig rig;
  ObjectContainer objects;
  FakeChardev line{objects, "line"};
  std::unique_ptr<Terminal3270> display;
  Subchannel* sch = nullptr;
};

TEST_F(Terminal3270Test, IdentifiesAsA3278AndIsNotReadyWithoutAClient) {
  EXPECT_EQ(run(kCmdSenseId, 7), "0C00 0");
  EXPECT_EQ(data(7), "FF32741D327802");
  EXPECT_EQ(run(0x01, 3), "0200 3");
  EXPECT_EQ(sense(), "40");
  EXPECT_EQ(sent(), "");

  // The client's arrival is a device end of its own, once.
  connect();
  EXPECT_EQ(interruption(), "0400 0 unsolicited");
  connect();
  EXPECT_EQ(interruption(20'000'000), "none");
}

TEST_F(Terminal3270Test, CommandsBecomeFramedRecords) {
  connect("IBM-3278-2-E");
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  const struct {
    uint8_t command;
    const char* ending;
    const char* record;
  } cases[] = {
      {0x01, "0C00 0", "F1C3FFFF40FFEF"},
      {0x05, "0C00 0", "F5C3FFFF40FFEF"},
      {0x0D, "0C00 0", "7EC3FFFF40FFEF"},
      {0x11, "0C00 0", "F3C3FFFF40FFEF"},
      {0x0F, "0C00 3", "6FFFEF"},
      {0x4B, "0C00 3", ""},
      {0x5B, "0E00 3", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_write(c.command, "C3FF40"), c.ending) << int{c.command};
    EXPECT_EQ(sent(), c.record) << int{c.command};
  }
  EXPECT_EQ(sense(), "80");
}

TEST_F(Terminal3270Test, StructuredFieldsNeedAnExtendedTerminal) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  EXPECT_EQ(run_write(0x11, "0005"), "0E00 2");
  EXPECT_EQ(sense(), "01");
  EXPECT_EQ(sent(), "");
}

TEST_F(Terminal3270Test, AReadWaitsForTheClientsRecordWhichIsCutToTheCount) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  ASSERT_EQ(start(0x06, 4), cc(0));
  EXPECT_EQ(sent(), "F6FFEF");
  EXPECT_EQ(interruption(20'000'000), "none");
  EXPECT_EQ(rig.start(*sch, kCcwsAt), cc(2));  // still busy

  client_sends("7D 5B60 FFFF C1 FFEF");
  EXPECT_EQ(interruption(), "0C00 0");
  EXPECT_EQ(data(5), "7D5B60FF00");
  EXPECT_EQ(sent(), "");

  // A shorter record leaves a residual count.
  ASSERT_EQ(start(0x02, 16), cc(0));
  EXPECT_EQ(sent(), "F2FFEF");
  client_sends("60 FFEF");
  EXPECT_EQ(interruption(), "0C00 15");
  EXPECT_EQ(data(1), "60");
}

// The guest's driver waits for this device end after a not-ready write before it does anything
// more: one lost because the write's status was still pending would leave the display dark.
TEST_F(Terminal3270Test, AClientArrivingWhileTheStatusIsPendingGetsItsDeviceEndOnceItIsTaken) {
  ASSERT_EQ(start(0x01, 3), cc(0));
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  connect();
  const auto [code, scsw] = rig.test(*sch);
  ASSERT_EQ(code, 0u);
  EXPECT_EQ(scsw.dstat, kUnitCheck) << "the write found no client";
  EXPECT_EQ(interruption(), "0400 0 unsolicited");
  EXPECT_EQ(interruption(30'000'000), "none");
}

TEST_F(Terminal3270Test, ARecordThatNoReadWaitsForIsAnnouncedByAttention) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  client_sends("7D FFEF");
  EXPECT_EQ(interruption(), "8000 0 unsolicited");
  EXPECT_EQ(run(0x06, 8), "0C00 7");
  EXPECT_EQ(data(1), "7D");
  EXPECT_EQ(sent(), "");

  // While the guest has not taken the status of a write, the attention waits for it.
  ASSERT_EQ(run_write(0x01, "C3"), "0C00 0");
  ASSERT_EQ(start(0x01, 1), cc(0));
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  client_sends("7D FFEF");
  EXPECT_EQ(interruption(20'000'000), "none");
  ASSERT_EQ(rig.test(*sch).first, 0u);
  EXPECT_EQ(interruption(), "8000 0 unsolicited");

  // A read that takes the record before the attention could go out makes it needless.
  ASSERT_EQ(start(0x01, 1), cc(0));
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  client_sends("F1 FFEF");
  rig.ccw1(kCcwsAt, 0x06, 0, 8, kDataAt);
  ASSERT_EQ(rig.test(*sch).first, 0u);
  EXPECT_EQ(run(0x06, 8), "0C00 7");
  EXPECT_EQ(data(1), "F1");
  EXPECT_EQ(interruption(30'000'000), "none");
}

TEST_F(Terminal3270Test, LosingTheClientEndsAWaitingReadAndAHaltedReadTakesNothing) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  ASSERT_EQ(start(0x02, 8), cc(0));
  client_sends("60 FF");
  line.deliver_event(CharEvent::kClosed);
  EXPECT_EQ(interruption(), "0200 8");
  EXPECT_EQ(sense(), "40");
  EXPECT_EQ(run(0x01, 1), "0200 1");

  // The guest halts a waiting read: the next record is announced, not stored into its buffer.
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  std::fill_n(rig.at(kDataAt), 8, 0);
  ASSERT_EQ(start(0x06, 8), cc(0));
  ASSERT_EQ(rig.css().hsch(sch->sch_id_word()), cc(0));
  ASSERT_THAT(interruption(), HasSubstr("0400"));
  client_sends("7D FFEF");
  EXPECT_EQ(interruption(), "8000 0 unsolicited");
  EXPECT_EQ(data(1), "00");

  // A client that takes no bytes is not there.
  line.fail_writes = true;
  EXPECT_EQ(run(0x06, 8), "0C00 7");  // the record was already here
  EXPECT_EQ(run(0x06, 8), "0200 8");
  EXPECT_EQ(sense(), "40");
}

TEST_F(Terminal3270Test, AWriteEndsOnlyOnceASlowClientHasTakenIt) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  line.backlog = true;
  std::fill_n(rig.at(kDataAt), 3, 0x40);
  ASSERT_EQ(start(0x01, 3), cc(0));
  EXPECT_EQ(interruption(20'000'000), "none");
  EXPECT_EQ(sent(), "F1404040FFEF");
  line.backlog = false;
  line.deliver_drained();
  EXPECT_EQ(interruption(), "0C00 0");
  EXPECT_EQ(sent(), "");
}

TEST_F(Terminal3270Test, DataOutsideStorageIsAProgramCheckAndSendsNothing) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  rig.ccw1(kCcwsAt, 0x01, 0, 16, 0x7FFFFFF8);
  ASSERT_EQ(rig.start(*sch, kCcwsAt), cc(0));
  EXPECT_THAT(interruption(), ::testing::StartsWith("0020 "));  // program check
  EXPECT_EQ(sent(), "");
}

TEST_F(Terminal3270Test, AResetForgetsAnUnreadRecordAndTheOwedAttention) {
  connect();
  ASSERT_EQ(interruption(), "0400 0 unsolicited");
  ASSERT_EQ(start(0x01, 1), cc(0));
  ASSERT_TRUE(rig.harness().wait_io(kIoPatienceNs));
  client_sends("7D FFEF");
  ASSERT_EQ(sent(), "F100FFEF");
  display->reset();
  rig.enable(*sch);
  EXPECT_EQ(interruption(30'000'000), "none");
  ASSERT_EQ(start(0x06, 8), cc(0));
  EXPECT_EQ(sent(), "F6FFEF");  // nothing was kept: the read asks the client
}

TEST(Terminal3270Config, NeedsACharacterDevice) {
  CssRig rig({"-device", "x-terminal3270,devno=fe.0.0009"}, {}, true);
  EXPECT_FALSE(rig.ok());
  EXPECT_THAT(rig.error(), HasSubstr("x-terminal3270 needs a chardev"));
}

}  // namespace
}  // namespace tormel::engine::s390x
