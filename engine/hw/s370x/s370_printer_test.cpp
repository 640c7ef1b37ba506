/*
 * Runs channel commands against a printer on a test rig and compares its text, ending status and
 * sense. Statuses are hex with the unit status first: 0C is channel end with device end, and 0E
 * adds unit check. The model tests sweep the command codes; the last two tests make the output
 * line hold back or fail.
 */
#include "engine/hw/s370x/s370_printer.h"

#include "engine/hw/s370x/channel_rig.h"
#include "engine/hw/s370x/ebcdic.h"

namespace tormel::engine::s370x {
namespace {

class PrinterTest : public ChannelRig {
 protected:
  std::string accepted_commands() {
    std::string accepted;
    for (unsigned command = 1; command <= 0xFF; ++command) {
      if (command % 8 != 0 && run(command) == "0C00") accepted += fmt::format("{:02X} ", command);
    }
    return accepted;
  }

  S370Printer printer;
};

TEST_F(PrinterTest, CarriageControlBecomesText) {
  attach(printer);
  // In the fifth case 0x01 prints without moving, 0x8B skips to channel 1 (0x0B >> 3), which gives
  // the form feed and cancels the overprint, and 0xE1 prints and skips to channel 12, a plain line
  // feed.
  const std::pair<std::vector<uint8_t>, const char*> cases[] = {
      {{0x01, 0x09}, "X\rX\n"},       {{0x11, 0x19}, "X\n\nX\n\n\n"},
      {{0x89, 0x91}, "X\fX\n"},       {{0x01, 0x1B, 0x09}, "X\n\n\nX\n"},
      {{0x01, 0x8B, 0xE1}, "X\fX\n"}, {{0x01, 0x03, 0xFB, 0x09}, "X\rX\n"},
  };
  for (const auto& [commands, text] : cases) {
    for (const uint8_t command : commands) EXPECT_EQ(run_write(command, to_ebcdic("X \n")), "0C00");
    EXPECT_EQ(line.take_output(), text);
  }
}

TEST_F(PrinterTest, The1403AcceptsExactlyItsCommands) {
  attach(printer);
  EXPECT_EQ(
      accepted_commands(),
      "01 03 04 09 0B 11 13 19 1B 73 7B 89 8B 91 93 99 9B A1 A3 A9 AB B1 B3 B9 BB C1 C3 C9 CB "
      "D1 D3 D9 DB E1 E3 EB F3 FB ");
}

TEST_F(PrinterTest, The3211AcceptsExactlyItsCommands) {
  // The model is checked before the device attaches, so the refused attempt takes no address and
  // the same printer can be configured again.
  EXPECT_EQ(configure(printer, {{"model", "1404"}}), "model must be 1403 or 3211");
  ASSERT_EQ(configure(printer, {{"model", "3211"}, {"devaddr", "0x00c"}}), "");
  EXPECT_EQ(
      accepted_commands(),
      "01 03 04 09 0B 11 13 19 1B 23 43 63 6B 73 7B 83 89 8B 91 93 99 9B A1 A3 A9 AB B1 B3 B9 "
      "BB C1 C3 C9 CB D1 D3 D9 DB E1 E3 F3 FB ");
}

TEST_F(PrinterTest, OutputThatWaitsForASlowClientKeepsThePrinterBusy) {
  attach(printer);
  line.backlog = true;
  EXPECT_EQ(run_write(0x09, to_ebcdic("SLOW")), "busy");
  EXPECT_EQ(line.take_output(), "SLOW\n");
  line.backlog = false;
  line.deliver_drained();
  EXPECT_EQ(next_status(), "0C00");
  EXPECT_EQ(next_csw(), "idle");

  // A program that the guest clears takes its hold with it.
  line.backlog = true;
  EXPECT_EQ(run_write(0x09, to_ebcdic("GONE")), "busy");
  EXPECT_EQ(channel.test_io(kAddress, true).condition_code, 1u);
  line.backlog = false;
  // The drained signal now finds no active program, so it must not produce a status for the
  // cleared command.
  line.deliver_drained();
  EXPECT_EQ(next_csw(), "idle");
  EXPECT_EQ(run_write(0x09, to_ebcdic("NEXT")), "0C00");
  EXPECT_EQ(line.take_output(), "GONE\nNEXT\n");
}

TEST_F(PrinterTest, ALineThatTheFileDoesNotTakeIsAnEquipmentCheck) {
  attach(printer);
  line.fail_writes = true;
  EXPECT_EQ(run(0x09), "0E00");
  EXPECT_EQ(sense(), "10");
}

}  // namespace
}  // namespace tormel::engine::s370x
