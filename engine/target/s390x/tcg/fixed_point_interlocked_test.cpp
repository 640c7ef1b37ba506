// Two processors adding to the same storage words at once lose no update: the storage-immediate
// additions are interlocked, as the interlocked-access facility has them.

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "engine/target/s390x/testing/test_machine.h"

namespace tormel::engine::s390x {
namespace {

TEST(FixedPointInterlocked, TwoProcessorsLoseNoAddition) {
  constexpr uint64_t kRounds = 200000;
  const std::vector<uint8_t> code =
      assemble("0: asi 0x800,1; agsi 0x808,-1; alsi 0x810,1; algsi 0x818,-1; brctg 1,0b",
               TestMachine::kOrigin);
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine first(way);
    TestMachine second(way);
    first.load(code);
    // The second runs in the first one's storage, from the same program.
    second.env.storage = first.env.storage;
    second.env.storage_keys = first.env.storage_keys;
    second.env.psw.address = TestMachine::kOrigin;
    ProgramCode codes[2] = {ProgramCode::kOperation, ProgramCode::kOperation};
    {
      std::jthread other([&] {
        second.env.gpr[1] = kRounds;
        codes[1] = second.run();
      });
      first.env.gpr[1] = kRounds;
      codes[0] = first.run();
    }
    EXPECT_EQ(codes[0], ProgramCode::kNone);
    EXPECT_EQ(codes[1], ProgramCode::kNone);
    EXPECT_EQ(first.get<uint32_t>(0x800), 2 * kRounds);
    EXPECT_EQ(first.get<uint64_t>(0x808), -2 * kRounds);
    EXPECT_EQ(first.get<uint32_t>(0x810), 2 * kRounds);
    EXPECT_EQ(first.get<uint64_t>(0x818), -2 * kRounds);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
