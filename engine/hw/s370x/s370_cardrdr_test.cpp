/*
 * Feeds decks through the rig's character line and checks the channel status, card images and
 * sense bytes a guest would see, then does the same for punched output. Statuses are four hex
 * digits, unit status before channel status.
 */
#include "engine/hw/s370x/s370_cardrdr.h"

#include "engine/hw/s370x/channel_rig.h"
#include "engine/hw/s370x/ebcdic.h"

namespace tormel::engine::s370x {
namespace {

class ReaderTest : public ChannelRig {
 protected:
  void SetUp() override { attach(reader); }

  void submit(std::string_view deck) {
    line.deliver_input(deck);
    line.deliver_event(CharEvent::kClosed);
  }

  void expect_card(std::string_view text) {
    EXPECT_EQ(run(0x42, 80), "0C00");
    EXPECT_EQ(data(80), to_hex(to_ebcdic(fmt::format("{:80}", text)).data(), 80));
  }

  S370Reader reader;
};

TEST_F(ReaderTest, ADeckGivesItsCardsThenEndOfFileThenInterventionRequired) {
  EXPECT_EQ(sense(), "40");
  // Four cards: A, a blank one, 100 columns cut to 80, and B C, whose line is ended only by the
  // close.
  submit("A\r\n\n" + std::string(100, 'x') + "\nB\tC");
  // One device end covers the deck, as only its first card meets an empty hopper.
  EXPECT_EQ(next_status(), "0400");
  EXPECT_EQ(sense(), "00");
  reader.reset();
  expect_card("A");
  expect_card("");
  expect_card(std::string(80, 'x'));
  expect_card("B C");
  EXPECT_EQ(run(0x02, 80), "0D00");
  EXPECT_EQ(run(0x02, 80), "0E00");
  EXPECT_EQ(sense(), "40");
  EXPECT_EQ(run(0x12, 80), "0E00");
  EXPECT_EQ(sense(), "80");
}

TEST_F(ReaderTest, ADeckBehindAnUnreadOneJoinsIt) {
  submit("A\n");
  EXPECT_EQ(next_status(), "0400");
  submit("B\n");
  expect_card("A");
  expect_card("B");
  EXPECT_EQ(run(0x02, 80), "0D00");
}

TEST_F(ReaderTest, AGuestThatOutrunsTheSenderIsToldOfTheEndOfFile) {
  line.deliver_input("A\n");
  EXPECT_EQ(next_status(), "0400");
  expect_card("A");
  EXPECT_EQ(run(0x02, 80), "0E00");
  line.deliver_event(CharEvent::kClosed);
  EXPECT_EQ(next_status(), "0400");
  EXPECT_EQ(run(0x02, 80), "0D00");
}

TEST_F(ReaderTest, WithoutEofAnExhaustedDeckJustNeedsIntervention) {
  EngineError error;
  ASSERT_TRUE(reader.set_property("eof", "off", error));
  submit("A");
  EXPECT_EQ(next_status(), "0400");
  // Asking for 24 of 80 columns still uses up the card, hence the incorrect length 40 and then an
  // empty hopper.
  EXPECT_EQ(run(0x02, 24), "0C40");
  EXPECT_EQ(run(0x02, 80), "0E00");
}

using PunchTest = ChannelRig;

TEST_F(PunchTest, EachCardIsALineWithoutTrailingBlanks) {
  S370Punch punch;
  attach(punch);
  EXPECT_EQ(run_write(0x01, to_ebcdic(fmt::format("{:80}", " A\nC\t"))), "0C00");
  EXPECT_EQ(run_write(0x41, to_ebcdic(std::string(80, ' '))), "0C00");
  // 81 bytes are one more than a card takes: 80 come out and the channel reports incorrect length.
  EXPECT_EQ(run_write(0x81, to_ebcdic(std::string(81, 'x'))), "0C40");
  EXPECT_EQ(run(0x02), "0E00");
  EXPECT_EQ(line.take_output(), " A C\n\n" + std::string(80, 'x') + "\n");
}

}  // namespace
}  // namespace tormel::engine::s370x
