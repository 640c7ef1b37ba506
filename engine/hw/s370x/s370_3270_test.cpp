/*
 * Plays a TN3270 client against the display while the guest side runs CCWs through the real
 * channel. `connect` must come first in a test that needs a ready display, and it uses up the
 * device end that the connection raises. In the streams FF starts a telnet command, FF FF is a
 * data byte FF, and FF EF ends a record.
 */
#include "engine/hw/s370x/s370_3270.h"

#include "engine/hw/s370x/channel_rig.h"
#include "pkg/base/text.h"

namespace tormel::engine::s370x {
namespace {

class Display3270Test : public ChannelRig {
 protected:
  void SetUp() override { attach(display); }

  // A byte at a time, since the network may cut the stream anywhere.
  void client_sends(std::string_view hex) {
    for (const char byte : from_hex(hex)) line.deliver_input({&byte, 1});
  }

  void connect(std::string_view terminal_type = "IBM-3278-2") {
    line.deliver_event(CharEvent::kOpened);
    client_sends("FFFB19 FFFD19 FFFB00 FFFD00 FFFB18 FFFA1F0050FFF0");
    // Agreeing on the telnet options is not enough: the display becomes ready only with the
    // terminal type.
    EXPECT_EQ(next_status(), "idle");
    client_sends("FFFA1800" + HexEncode(AsBytes(terminal_type)) + "FFF0");
    EXPECT_EQ(next_status(), "0400");
  }

  std::string sent() { return ToUpper(HexEncode(AsBytes(line.take_output()))); }

  S370Display3270 display;
};

TEST_F(Display3270Test, WithoutATerminalOnlySenseCommandsWork) {
  // Unit check stands alone here, without channel end or device end.
  EXPECT_EQ(run(0x01), "0200");
  EXPECT_EQ(sense(), "40");
  EXPECT_EQ(run(0x03), "0200");
  EXPECT_EQ(run(0xE4, 7), "0C00");
  EXPECT_EQ(data(7), "FF32741D327802");
  EXPECT_EQ(sent(), "");
}

TEST_F(Display3270Test, CommandsBecomeFramedRecords) {
  connect("IBM-3278-2-E");
  const struct {
    uint8_t command;
    const char* status;
    const char* record;
  } cases[] = {
      {0x01, "0C00", "F1C3FFFF40FFEF"},
      {0x05, "0C00", "F5C3FFFF40FFEF"},
      {0x0D, "0C00", "7EC3FFFF40FFEF"},
      {0x11, "0C00", "F3C3FFFF40FFEF"},
      {0x0F, "0C00", "6FFFEF"},
      {0x4B, "0C00", ""},
      {0x5B, "0E00", ""},
      {0x06, "busy", "F6FFEF"},
  };
  // The data C3 FF 40 goes out as C3 FF FF 40 behind the command's own byte. The read comes last
  // in the table because it stays pending and keeps the device busy.
  for (const auto& c : cases) {
    EXPECT_EQ(run_write(c.command, from_hex("C3FF40")), c.status) << int{c.command};
    EXPECT_EQ(sent(), c.record);
  }
}

TEST_F(Display3270Test, StructuredFieldsNeedAnExtendedTerminal) {
  connect();
  EXPECT_EQ(run(0x11), "0E00");
  EXPECT_EQ(sense(), "01");
}

TEST_F(Display3270Test, InboundRecordsKeepDoubledIacsAndLoseTelnetCommands) {
  connect();
  // What remains is 7D, FF, EF, FF FF and C1. The first EF follows a doubled FF and so is data;
  // the one inside the subnegotiation is dropped with it and ends no record.
  client_sends("7D FFFF EF FFFCFF FFF1 FFFFFFFF FFFA20FFFFEFFFF0 C1 FFEF");
  EXPECT_EQ(next_status(), "8000");
  EXPECT_EQ(run(0x06, 6), "0C00");
  EXPECT_EQ(data(6), "7DFFEFFFFFC1");
  EXPECT_EQ(sent(), "");
}

TEST_F(Display3270Test, ReadBufferWaitsForAFreshRecordWhichIsCutToSize) {
  connect();
  client_sends("7D FFEF");
  EXPECT_EQ(next_status(), "8000");
  // The record that raised attention does not satisfy this read, which asks the terminal and waits
  // for a new one.
  EXPECT_EQ(run(0x02, 16384), "busy");
  EXPECT_EQ(sent(), "F2FFEF");
  line.deliver_input(std::string(20000, '\x60') + "\xFF\xEF");
  // No incorrect length, so the cut record still filled all 16384 bytes.
  EXPECT_EQ(next_status(), "0C00");
  EXPECT_EQ(data(1), "60");
}

TEST_F(Display3270Test, LosingTheClientEndsAReadAndForgetsItsHalfRecord) {
  connect();
  EXPECT_EQ(run(0x02), "busy");
  // Leaves both a partial record and a lone FF. If either outlived the connection, the FF that
  // opens the next handshake would be taken for the second half of a pair.
  client_sends("60 FF");
  line.deliver_event(CharEvent::kClosed);
  EXPECT_EQ(next_status(), "0E00");
  EXPECT_EQ(sense(), "40");
  EXPECT_EQ(run(0x01), "0200");

  connect();
  line.fail_writes = true;
  // The read cannot be sent to the terminal, which counts as not ready.
  EXPECT_EQ(run(0x06), "0200");
  EXPECT_EQ(sense(), "40");
}

}  // namespace
}  // namespace tormel::engine::s370x
