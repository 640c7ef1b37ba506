#include "engine/hw/s370x/s370_tape.h"

#include "engine/hw/s370x/channel_rig.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s370x {
namespace {

using test::Must;

// One block of an AWS image: its header and data.
std::string aws_block(std::string_view data, uint8_t flags = 0xA0, uint16_t previous = 0) {
  std::string block = {static_cast<char>(data.size()), static_cast<char>(data.size() >> 8),
                       static_cast<char>(previous),    static_cast<char>(previous >> 8),
                       static_cast<char>(flags),       '\0'};
  return block.append(data);
}
const std::string kTapeMark = aws_block("", 0x40);

class TapeTest : public ChannelRig {
 protected:
  void mount(const std::string& image, bool read_only = false) {
    path_ = dir_.Write("tape.aws", image);
    objects.add(drive_, "t0");
    ASSERT_EQ(
        engine::configure(
            drive_, {{"file", path_}, {"format", "raw"}, {"readonly", read_only ? "on" : "off"}}),
        "");
    ASSERT_EQ(configure(tape_, {{"devaddr", "0x00c"}, {"drive", "t0"}}), "");
  }

  // Reads a record of up to 100 bytes and returns its status and the bytes stored.
  std::pair<std::string, std::string> read_record() {
    machine.write_hex(kData, std::string(200, '0'));
    const std::string status = run(0x02, 100, 0x20);
    return {status, data(100)};
  }

  std::string write_record(std::string_view text) { return run_write(0x01, AsBytes(text)); }

  std::string tape_sense() {
    EXPECT_EQ(run(0x04, 24), "0C00");
    return data(2);
  }

  std::string image() { return Must(ReadFile(path_)); }

  test::TempDir dir_;
  std::string path_;
  block::Drive drive_;
  S370Tape tape_;
};

std::string hex(std::string_view text, size_t length = 100) {
  std::string bytes(text);
  bytes.resize(length, '\0');
  return to_hex(reinterpret_cast<const uint8_t*>(bytes.data()), length);
}

TEST_F(TapeTest, WritesAppendAndTruncate) {
  mount("");
  EXPECT_EQ(read_record().first, "0E00");
  EXPECT_EQ(tape_sense(), "1048");  // equipment check, ready at the load point
  const std::string card(80, 'c');
  EXPECT_EQ(write_record(card), "0C00");
  EXPECT_EQ(image(), aws_block(card));
  EXPECT_EQ(run(0x1F), "0C00");
  EXPECT_EQ(write_record("second"), "0C00");
  EXPECT_EQ(image(), aws_block(card) + aws_block("", 0x40, 80) + aws_block("second"));
  // Back to the start: the tape now ends behind the block written there.
  EXPECT_EQ(run(0x07), "0C00");
  EXPECT_EQ(write_record("only"), "0C00");
  EXPECT_EQ(image(), aws_block("only"));
}

TEST_F(TapeTest, ReadsAndSpacesOverBlocksMarksAndSegments) {
  mount(aws_block("one") + kTapeMark + aws_block("ab", 0x80) + aws_block("cd", 0x00, 2) +
        aws_block("ef", 0x20, 2) + aws_block("last", 0xA0, 2));
  EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("one")));
  EXPECT_EQ(read_record().first, "0D00");  // the tape mark
  EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("abcdef")));
  EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("last")));
  EXPECT_EQ(read_record().first, "0E00");
  // From the logical end: back to the start of the last block, then over the joined record.
  EXPECT_EQ(run(0x27), "0C00");
  EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("last")));
  EXPECT_EQ(run(0x27), "0C00");
  EXPECT_EQ(run(0x27), "0C00");
  EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("abcdef")));
  // BACKSPACE FILE stops at the mark; FORWARD SPACE FILE passes it.
  EXPECT_EQ(run(0x2F), "0C00");
  EXPECT_EQ(read_record().first, "0D00");
  EXPECT_EQ(run(0x07), "0C00");
  EXPECT_EQ(run(0x3F), "0C00");
  EXPECT_EQ(run(0x37), "0C00");
  EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("last")));
  // At the load point backspacing fails with nothing but the status byte.
  EXPECT_EQ(run(0x07), "0C00");
  EXPECT_EQ(run(0x27), "0E00");
  EXPECT_EQ(tape_sense(), "0048");
}

TEST_F(TapeTest, TheLogicalEndIsBeforeACutOrEmptyHeader) {
  const std::pair<std::string, const char*> cases[] = {
      {aws_block("one") + aws_block("two").substr(0, 7), "cut short"},
      {aws_block("one") + std::string(6, '\0') + aws_block("two"), "a zero header"},
      {aws_block("one") + std::string(4, 'x'), "less than a header"},
  };
  for (const auto& [image, name] : cases) {
    SCOPED_TRACE(name);
    block::Drive drive;
    S370Tape tape;
    objects.add(drive, "tape");
    ASSERT_EQ(engine::configure(drive, {{"file", dir_.Write(name, image)}, {"format", "raw"}}), "");
    ASSERT_EQ(configure(tape, {{"devaddr", "0x00c"}, {"drive", "tape"}}), "");
    EXPECT_EQ(read_record(), std::pair(std::string("0C00"), hex("one")));
    EXPECT_EQ(read_record().first, "0E00");
  }
}

TEST_F(TapeTest, AProtectedOrUnloadedDriveRefuses) {
  mount(aws_block("one"), /*read_only=*/true);
  EXPECT_EQ(write_record("x"), "0E00");
  EXPECT_EQ(tape_sense(), "804A");
  EXPECT_EQ(run(0x1F), "0E00");
  EXPECT_EQ(run(0x5B), "0C00");  // a mode set
  EXPECT_EQ(run(0x0A), "0E00");
  EXPECT_EQ(tape_sense(), "804A");
  EXPECT_EQ(run(0x0F), "0C00");
  for (uint8_t command : {0x02, 0x07, 0x03, 0x01}) {
    EXPECT_EQ(run(command), "0200") << int{command};
  }
  EXPECT_EQ(tape_sense(), "4022");
  EXPECT_EQ(image(), aws_block("one"));
}

}  // namespace
}  // namespace tormel::engine::s370x
