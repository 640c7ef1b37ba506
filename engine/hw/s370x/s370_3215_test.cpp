/*
 * Drives the console from both ends: the fake character device types keys and collects output,
 * while CCWs run through the real channel. The expected strings are unit and channel status, so
 * "0C00" is channel end with device end, and "8000" is attention.
 */
#include "engine/hw/s370x/s370_3215.h"

#include "engine/hw/s370x/channel_rig.h"
#include "engine/hw/s370x/ebcdic.h"

namespace tormel::engine::s370x {
namespace {

class Console3215Test : public ChannelRig {
 protected:
  void SetUp() override { attach(console); }

  S370Console3215 console;
};

TEST_F(Console3215Test, AnEditedLineRaisesAttentionAndIsReadOnce) {
  // The first backspace meets an empty line, 0x7F deletes the b and the escape is ignored, which
  // leaves "ac", or 81 83. The literal is split because the c would otherwise extend the
  // hexadecimal escape.
  line.deliver_input(
      "\bab\x7f\x1b"
      "c\r\n");
  EXPECT_EQ(line.take_output(), "ab\b \bc\r\n");
  EXPECT_EQ(next_status(), "8000");
  EXPECT_EQ(run(0x0A, 2), "0C00");
  EXPECT_EQ(data(2), "8183");
  EXPECT_EQ(run(0x0A, 2), "busy");
}

TEST_F(Console3215Test, EachKindOfLineEndCompletesOnePendingRead) {
  // The order matters: the '\r' of the first case makes the '\n' that opens the second one the end
  // of a pair. The residual is 4 less the line's length, so "BB" leaves 2.
  const std::pair<const char*, const char*> cases[] = {
      {"A\r", "0003"}, {"\nBB\n", "0002"}, {"\n", "0004"}, {"\r", "0004"}, {"\r\n", "0004"}};
  for (const auto& [keys, residual] : cases) {
    ASSERT_EQ(run(0x0A, 4, Ccw::kSuppressLength), "busy");
    line.deliver_input(keys);
    EXPECT_EQ(next_csw(), std::string("00001008 0C00 ") + residual) << keys;
    EXPECT_EQ(next_csw(), "idle");
  }
}

// A paste echoed a byte per write reaches every viewer as thousands of pieces.
TEST_F(Console3215Test, KeysThatArriveTogetherAreEchoedTogetherAndBeforeTheGuestAnswers) {
  line.deliver_input("ONE\rTWO\bO\r\nTHREE\r");
  EXPECT_EQ(line.take_output(), "ONE\r\nTWO\b \bO\r\nTHREE\r\n");
  EXPECT_EQ(line.writes, 1);
  EXPECT_EQ(next_status(), "8000");
  EXPECT_EQ(run(0x0A, 5, Ccw::kSuppressLength), "0C00");

  // A read chained to a write: the line's echo comes before what the program writes.
  machine.write(kData + 0x100, to_ebcdic("BYE"));
  // The flags 60 of the read are command chaining and suppressed length, so "HI" may fall short of
  // the count and the write still follows.
  start(fmt::format("0A{:06X} 6000 0050  09{:06X} 0000 0003", kData, kData + 0x100));
  line.deliver_input("HI\rMORE");
  EXPECT_EQ(line.take_output(), "HI\r\nBYE\r\nMORE");
}

TEST_F(Console3215Test, TypingCannotOverfillTheLineOrTheQueue) {
  for (int i = 0; i < 10; ++i) line.deliver_input("earlier\r");
  line.deliver_input(std::string(300, '\xE9') + "\r");
  EXPECT_EQ(next_status(), "8000");
  // Were an attention still queued for one of the earlier lines, it would come back here in place
  // of the read's status.
  EXPECT_EQ(run(0x0A, 256), "0C00");
  // 0xE9 is 51 in EBCDIC. The 256th byte holds it and the next is untouched, so the record was cut
  // at 256.
  EXPECT_EQ(machine.hex(kData + 255, 2), "5100");
}

TEST_F(Console3215Test, WritesArePrintableAndCutAt256) {
  EXPECT_EQ(run_write(0x01, from_hex("C8C5D3D3D6")), "0C00");
  // The four controls become blanks, BA is the left bracket and 4A the cent sign.
  EXPECT_EQ(run_write(0x09, from_hex("05 15 27 FF BA 4A 40")), "0C00");
  EXPECT_EQ(run(0x0B), "0C00");
  EXPECT_EQ(line.take_output(), "HELLO    [\xA2 \r\n\a");
  // 44 of the 300 bytes are never fetched, hence incorrect length.
  EXPECT_EQ(run_write(0x01, to_ebcdic(std::string(300, 'x'))), "0C40");
  EXPECT_EQ(line.take_output(), std::string(256, 'x'));
  line.fail_writes = true;
  EXPECT_EQ(run(0x09), "0C00");
}

TEST_F(Console3215Test, AWriteTakesItsWholeDataChain) {
  machine.write(kData, to_ebcdic("ABCD"));
  start("09002002 80000002  00002000 00000002");
  // The second CCW is at 1008, so the CSW points to 1010.
  EXPECT_EQ(next_csw(), "00001010 0C00 0000");
  EXPECT_EQ(line.take_output(), "CDAB\r\n");
}

TEST_F(Console3215Test, SenseReportsOnlyTheLastCommand) {
  EXPECT_EQ(run(0x02), "0E00");
  EXPECT_EQ(sense(), "80");
  EXPECT_EQ(sense(), "00");
  EXPECT_EQ(run(0x02), "0E00");
  EXPECT_EQ(run(0xE4, 7), "0C00");
  EXPECT_EQ(data(7), "FF321500321500");
  EXPECT_EQ(sense(), "00");
}

}  // namespace
}  // namespace tormel::engine::s370x
