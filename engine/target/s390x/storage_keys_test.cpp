/*
 * Tests the key functions on small key arrays, where each element stands for a 4 KiB frame and the
 * array's size decides where storage ends. The tests compare whole key bytes, so a lost protection
 * bit or a stray reference or change bit is seen as well as a wrong answer. Processor accesses,
 * which check and record together, and channel ranges, which do so in two steps, are tested apart.
 */
#include "engine/target/s390x/storage_keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace tormel::engine::s390x {
namespace {

TEST(StorageKeys, ProcessorAccessesAreCheckedAndRecorded) {
  const struct {
    uint8_t key_byte;
    Access access;
    uint8_t psw_key;
    uint64_t logical;
    bool override_on;
    bool allowed;
    uint8_t after;
  } kCases[] = {
      {0x30, Access::kStore, 3, 0x5000, false, true, 0x36},
      {0x30, Access::kStore, 0, 0x5000, false, true, 0x36},
      {0x30, Access::kStore, 4, 0x5000, false, false, 0x30},
      {0x30, Access::kLoad, 4, 0x5000, false, true, 0x34},
      {0x38, Access::kLoad, 4, 0x5000, false, false, 0x38},  // fetch protected
      {0x38, Access::kLoad, 4, 0x7FF, true, true, 0x3C},     // ... unless overridden below 2 KiB
      {0x38, Access::kLoad, 4, 0x800, true, false, 0x38},
      {0x38, Access::kStore, 4, 0x10, true, false, 0x38},  // the override is for fetches only
      {0x38, Access::kLoad, 3, 0x5000, false, true, 0x3C},
  };
  for (const auto& test : kCases) {
    // Address 0x1800 below lies in the middle of frame 1, so the second key applies and the first
    // must stay 0. The logical address is passed separately and matters for the override alone.
    std::vector<uint8_t> keys = {0, test.key_byte};
    CpuState env;
    env.storage_keys = keys;
    env.cregs[0] = test.override_on ? kCr0FetchProtectionOverride : 0;
    EXPECT_EQ(s390_key_access(env, 0x1800, test.logical, test.access, test.psw_key),
              test.allowed ? ProgramCode::kNone : ProgramCode::kProtection)
        << int{test.key_byte} << " " << int{test.psw_key} << " " << test.logical;
    // An allowed load adds 0x04 and an allowed store 0x06; a refused access leaves the byte as it
    // was.
    EXPECT_EQ(keys[1], test.after) << int{test.key_byte} << " " << test.logical;
    EXPECT_EQ(keys[0], 0);  // one key covers the whole 4 KiB frame
  }
}

TEST(StorageKeys, SetInsertAndResetReference) {
  std::vector<uint8_t> keys(3);
  CpuState env;
  env.storage_keys = keys;
  // Three keys cover 0x0000-0x2FFF, so the pair of addresses straddles the end of storage.
  EXPECT_TRUE(s390_has_key(env, 0x2FFF));
  EXPECT_FALSE(s390_has_key(env, 0x3000));
  // The returned 0 is the key byte from before the call.
  EXPECT_EQ(s390_set_key(env, 0x1FFF, 0xFF), 0);
  EXPECT_EQ(s390_get_key(env, 0x1000), 0xFE);  // bit 7 is not part of the key
  // The last row also has access key 3, which must neither reach the condition code nor be
  // cleared.
  const std::pair<uint8_t, unsigned> kCases[] = {{0x00, 0}, {0x02, 1}, {0x04, 2}, {0x36, 3}};
  for (const auto& [key_byte, cc] : kCases) {
    s390_set_key(env, 0x2000, key_byte);
    EXPECT_EQ(s390_reset_reference(env, 0x2000), cc) << int{key_byte};
    EXPECT_EQ(s390_get_key(env, 0x2000), key_byte & ~kKeyReference);
  }
}

TEST(StorageKeys, TheMultipleBlockFormStopsAtTheMegabyte) {
  std::vector<uint8_t> keys(512, 0x10);  // 2 MiB
  CpuState env;
  env.storage_keys = keys;
  // 0xFC123 lies in frame 252, and the block ends with frame 255. The slice checked below starts
  // two frames earlier and ends two later, to catch a write outside those four.
  EXPECT_EQ(s390_set_keys_to_block_end(env, 0xFC123, 0x60), 0x100000);
  EXPECT_THAT(std::vector(keys.begin() + 250, keys.begin() + 258),
              testing::ElementsAre(0x10, 0x10, 0x60, 0x60, 0x60, 0x60, 0x10, 0x10));
  // The last block of storage ends where storage ends.
  EXPECT_EQ(s390_set_keys_to_block_end(env, 0x1FF000, 0x70), 0x200000);
  EXPECT_EQ(keys[511], 0x70);
  std::vector<uint8_t> short_keys(300, 0);
  env.storage_keys = short_keys;
  // Here storage ends inside the block: frames 256-299 get the key, and the result is the address
  // of frame 300, the first without one, instead of 0x200000.
  EXPECT_EQ(s390_set_keys_to_block_end(env, 0x100000, 0x70), 300 * 4096);
}

TEST(StorageKeys, LowAddressProtectionCoversTwoRanges) {
  CpuState env;
  // With the control bit off in CR0, even address 0 is open.
  EXPECT_FALSE(s390_low_address_protected(env, 0));
  env.cregs[0] = kCr0LowAddressProtection;
  // The rows sit on both sides of each edge of the two 512-byte ranges.
  const std::pair<uint64_t, bool> kCases[] = {{0, true},     {511, true},     {512, false},
                                              {4095, false}, {4096, true},    {4607, true},
                                              {4608, false}, {0x10000, false}};
  for (const auto& [logical, protected_address] : kCases) {
    EXPECT_EQ(s390_low_address_protected(env, logical), protected_address) << logical;
  }
}

TEST(StorageKeys, ChannelRangesWorkOnWholeFrames) {
  std::vector<uint8_t> keys = {0x10, 0x20, 0x38, 0x10};
  CpuState env;
  env.storage_keys = keys;
  // One byte more than 0x1000 reaches frame 1, whose key 2 refuses a store with key 1. A load with
  // key 1 passes there but fails on frame 2, which is fetch protected. The last two rows touch no
  // frame at all, so even a key that matches nothing is allowed.
  const struct {
    uint64_t address;
    uint64_t length;
    Access access;
    uint8_t key;
    bool allowed;
  } kCases[] = {
      {0, 0x1000, Access::kStore, 1, true},
      {0, 0x1001, Access::kStore, 1, false},
      {0x2000, 8, Access::kLoad, 1, false},
      {0x1000, 0x1000, Access::kLoad, 1, true},
      {0x3000, ~uint64_t{0}, Access::kStore, 1, true},  // stops at the end of storage
      {0x4000, 8, Access::kStore, 5, true},
      {0, 0, Access::kStore, 9, true},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(s390_key_check_range(env, test.address, test.length, test.access, test.key),
              test.allowed ? ProgramCode::kNone : ProgramCode::kProtection)
        << test.address << " " << test.length;
  }
  // Bytes 0xFFF and 0x1000 lie in two frames, so both get the reference bit.
  s390_key_mark_range(env, 0xFFF, 2, Access::kLoad);
  // A length that would wrap marks the last frame and does not come round to frame 0. Frame 2
  // keeps 0x38, which also shows that the checks above recorded nothing.
  s390_key_mark_range(env, 0x3000, ~uint64_t{0}, Access::kStore);
  EXPECT_THAT(keys, testing::ElementsAre(0x14, 0x24, 0x38, 0x16));
}

}  // namespace
}  // namespace tormel::engine::s390x
