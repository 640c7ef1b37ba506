/*
 * Runs the instruction's handler against one fixture identity and checks both its return value and
 * the bytes it writes. The first test walks a table of register pairs for the accepted,
 * unavailable and reserved cases, then checks that a level query leaves the block alone. The
 * second reuses one buffer for several requests in a row, so leftovers of an earlier block would
 * show up.
 */
#include "engine/target/s390x/sysinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/platform/byte_order.h"

namespace tormel::engine::s390x {
namespace {

using ::testing::ElementsAreArray;

// function(1, 0x11) gives 0x10000011; the selector is not masked, so it must stay below 0x100 to
// leave the reserved bits clear.
constexpr uint64_t function(unsigned code, unsigned selector1) {
  return uint64_t{code} << 28 | selector1;
}

class SysinfoTest : public ::testing::Test {
 protected:
  StsiResult stsi(uint64_t gr0, uint64_t gr1) {
    return s390_store_system_information(identity_, 3, gr0, gr1, block_);
  }

  std::vector<uint8_t> bytes(size_t offset, size_t size) const {
    return {block_.begin() + offset, block_.begin() + offset + size};
  }
  uint16_t halfword(size_t offset) const { return load_be<uint16_t>(&block_[offset]); }

  SystemIdentity identity_ = s390_execution_space_identity("web-01.test", 513, 4);
  std::array<uint8_t, kSysibSize> block_{};
};

TEST_F(SysinfoTest, OnlyTheBasicMachineAndPartitionLevelsAnswer) {
  const struct {
    uint64_t gr0;
    uint64_t gr1;
    ProgramCode code;
    unsigned cc;
  } kCases[] = {
      {function(1, 1), 1, ProgramCode::kNone, 0},
      {function(1, 2), 1, ProgramCode::kNone, 0},
      {function(1, 2), 2, ProgramCode::kNone, 0},
      {function(2, 2), 1, ProgramCode::kNone, 0},
      {function(2, 2), 2, ProgramCode::kNone, 0},
      {function(3, 2), 2, ProgramCode::kNone, 3},  // no virtual-machine level
      {function(15, 1), 2, ProgramCode::kNone, 3},
      {function(1, 1), 2, ProgramCode::kNone, 3},
      {function(1, 1), 0x11, ProgramCode::kNone, 3},
      {function(1, 0x11), 1, ProgramCode::kNone, 3},
      {function(1, 1) | 0x100, 1, ProgramCode::kSpecification, 0},
      {function(1, 1), 0x10001, ProgramCode::kSpecification, 0},
  };
  for (const auto& test : kCases) {
    const StsiResult result = stsi(test.gr0, test.gr1);
    EXPECT_EQ(result.code, test.code) << std::hex << test.gr0 << " " << test.gr1;
    // The condition code is compared just for requests that raise no program exception.
    if (result.code == ProgramCode::kNone) {
      EXPECT_EQ(result.cc, test.cc) << std::hex << test.gr0 << " " << test.gr1;
    }
  }
  // Function code 0 names the current level and stores nothing.
  block_.fill(0xAA);
  // The ones in the upper half must survive, since just the four function bits are replaced.
  const StsiResult level = stsi(0xFFFFFFFF'00000000, 0);
  EXPECT_EQ(level.cc, 0);
  EXPECT_EQ(level.gr0, 0xFFFFFFFF'20000000);
  EXPECT_EQ(block_[0], 0xAA);
}

TEST_F(SysinfoTest, TheBlocksDescribeTheExecutionSpaceInEbcdic) {
  ASSERT_EQ(stsi(function(1, 1), 1).cc, 0);
  EXPECT_THAT(bytes(32, 8), ElementsAreArray({0xE3, 0xD6, 0xD9, 0xD4, 0xC5, 0xD3, 0x40, 0x40}));
  EXPECT_THAT(bytes(48, 4), ElementsAreArray({0xF0, 0xF0, 0xF0, 0xF1}));
  EXPECT_THAT(bytes(92, 4), ElementsAreArray({0xF0, 0xF5, 0xF1, 0xF3}));  // sequence ...0513

  ASSERT_EQ(stsi(function(2, 2), 2).cc, 0);
  EXPECT_EQ(halfword(32), 513);
  EXPECT_EQ(halfword(36), 4);
  EXPECT_EQ(halfword(38), 4);
  // "web-01.test" becomes "WEB-01.T".
  EXPECT_THAT(bytes(44, 8), ElementsAreArray({0xE6, 0xC5, 0xC2, 0x60, 0xF0, 0xF1, 0x4B, 0xE3}));

  ASSERT_EQ(stsi(function(2, 2), 1).cc, 0);
  EXPECT_EQ(halfword(102), 3);
  // The partition name from the 2.2.2 block began here, and 2.2.1 writes no field at this offset.
  EXPECT_EQ(block_[44], 0) << "an earlier block leaves nothing behind";

  ASSERT_EQ(stsi(function(1, 2), 2).cc, 0);
  EXPECT_EQ(halfword(36), 4);
  // Entries start with the second processor, so the fourth has index 2 and index 3 stays zero.
  EXPECT_EQ(halfword(44 + 2 * 2), 100) << "the factor of the fourth processor";
  EXPECT_EQ(halfword(44 + 2 * 3), 0);
}

}  // namespace
}  // namespace tormel::engine::s390x
