#include "engine/target/s370x/tcg/modified_code.h"

#include <gtest/gtest.h>

namespace tormel::engine::s370x {
namespace {

class Marking : public testing::Test {
 protected:
  // As the executor does when it finds `count` bytes of the block changed, from `offset` on.
  void change(uint32_t address, std::vector<uint8_t>& code, size_t offset, size_t count = 1) {
    modified.s370_block_record(address, code);
    for (size_t i = offset; i < offset + count; ++i) code[i] ^= 1;
    modified.block_went_stale(address, code);
  }

  std::vector<uint32_t> marked_offsets(uint32_t address) const {
    std::vector<uint32_t> offsets;
    for (uint32_t offset = 0; offset < 128; offset += 2) {
      if (modified.s370_smc_marked(address + offset)) offsets.push_back(offset);
    }
    return offsets;
  }

  // Four-byte instructions, whichever way their low bits are turned.
  static std::vector<uint8_t> block(size_t length) { return std::vector<uint8_t>(length, 0x46); }

  ModifiedCode modified;
};

TEST_F(Marking, TheSecondSmallChangeMarksTheInstructionsItTouches) {
  std::vector<uint8_t> code = block(96);
  change(0x1000, code, 1);
  EXPECT_TRUE(marked_offsets(0x1000).empty());
  change(0x1000, code, 7, 6);
  EXPECT_EQ(marked_offsets(0x1000), (std::vector<uint32_t>{4, 8, 12}));
}

TEST_F(Marking, OverlaysLongBlocksAndHighAddressesAreNeverMarked) {
  const struct {
    uint32_t address;
    size_t length;
    size_t changed;
  } kCases[] = {{0x1000, 16, 7}, {0x2000, 120, 1}, {0x1000000, 16, 1}};
  for (const auto& test : kCases) {
    std::vector<uint8_t> code = block(test.length);
    for (int time = 0; time < 3; ++time) change(test.address, code, 1, test.changed);
    EXPECT_TRUE(marked_offsets(test.address).empty()) << test.address;
  }
}

TEST_F(Marking, ABlockSixteenKilobytesAwayTakesTheCountOver) {
  std::vector<uint8_t> code = block(16);
  change(0x1000, code, 1);
  change(0x5000, code, 1);
  change(0x1000, code, 1);
  EXPECT_TRUE(marked_offsets(0x1000).empty());
  EXPECT_TRUE(marked_offsets(0x5000).empty());
}

// The records start small and grow with the blocks recorded; what a record counted is kept.
TEST_F(Marking, ACountSurvivesTheGrowthOfTheRecords) {
  std::vector<uint8_t> code = block(16);
  change(0x1000, code, 1);
  // Blocks at every halfword of the first 4000 bytes, none in the slot of 0x1000 at any size.
  const std::vector<uint8_t> other = block(16);
  for (uint32_t address = 2; address <= 4000; address += 2) {
    modified.s370_block_record(address, other);
  }
  change(0x1000, code, 1);
  EXPECT_EQ(marked_offsets(0x1000), (std::vector<uint32_t>{0}));
}

TEST_F(Marking, MarksFarApartAreAllKept) {
  const uint32_t kAddresses[] = {0x1000, 0xFFFF00, 0x20000};
  for (const uint32_t address : kAddresses) {
    std::vector<uint8_t> code = block(16);
    change(address, code, 1);
    change(address, code, 1);
  }
  for (const uint32_t address : kAddresses) {
    EXPECT_EQ(marked_offsets(address), (std::vector<uint32_t>{0})) << address;
  }
  EXPECT_TRUE(marked_offsets(0x800000).empty());
}

}  // namespace
}  // namespace tormel::engine::s370x
