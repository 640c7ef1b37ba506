/*
 * Tests how the range forms of the key functions choose their blocks, above all at block
 * boundaries, for empty ranges and at the end of storage.
 */
#include "engine/target/s370x/storage_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tormel::engine::s370x {
namespace {

TEST(StorageKeys, RangesAreCheckedBlockByBlock) {
  std::vector<uint8_t> keys = {0x10, 0x20, 0x28, 0x10};
  CpuState env;
  env.storage_keys = keys;
  // Length 0x800 stays in block 0, whose key is 1; 0x801 reaches one byte into block 1, whose key
  // is 2.
  const struct {
    uint32_t address;
    uint32_t length;
    Access access;
    uint8_t key;
    bool allowed;
  } kCases[] = {
      {0, 0x800, Access::kStore, 1, true},      {0, 0x801, Access::kStore, 1, false},
      {0, 0x1000, Access::kLoad, 1, true},      {0xFFF, 2, Access::kLoad, 1, false},
      {0x800, 0x1000, Access::kStore, 2, true}, {0, 0x2000, Access::kStore, 0, true},
      {0x1000, 0, Access::kStore, 1, true},     {0x1800, 0xFFFFFFFF, Access::kStore, 1, true},
      {0x2000, 8, Access::kStore, 5, true},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(s370_key_check_range(env, test.address, test.length, test.access, test.key),
              test.allowed ? ProgramCode::kNone : ProgramCode::kProtection)
        << test.address << " " << test.length;
  }
}

TEST(StorageKeys, RangesMarkExactlyTheirBlocks) {
  std::vector<uint8_t> keys(5, 0x30);
  CpuState env;
  env.storage_keys = keys;
  s370_key_mark_range(env, 0xFFF, 2, Access::kLoad);
  s370_key_mark_range(env, 0x2000, 0x4000, Access::kStore);
  s370_key_mark_range(env, 0x10, 0, Access::kStore);
  // The two bytes at 0xFFF touch blocks 1 and 2, adding 0x04. The store from 0x2000 adds 0x06 to
  // block 4 and is cut off there; the empty range leaves block 0 alone.
  EXPECT_THAT(keys, testing::ElementsAre(0x30, 0x34, 0x34, 0x30, 0x36));
}

}  // namespace
}  // namespace tormel::engine::s370x
