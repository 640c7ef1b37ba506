/*
 * Tests the validity rules of a PSW, the expansion of the 8-byte form, and the way from installing
 * a PSW to storing it again. The first two work on plain values. The last one needs a processor
 * state with 64 KiB of storage, since the PSW passes through the program old PSW in low storage.
 */
#include "engine/target/s390x/psw.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/target/s390x/lowcore.h"

namespace tormel::engine::s390x {
namespace {

TEST(Psw, OnlyTheArchitectedBitsAndAddressesAreValid) {
  constexpr uint64_t k31 = kPsw31BitAddressing;
  constexpr uint64_t k64 = kPsw64BitAddressing | kPsw31BitAddressing;
  // The first four rows pair the highest address of the 24-bit and 31-bit modes with the one just
  // above it.
  const struct {
    uint64_t mask;
    uint64_t address;
    bool valid;
  } kCases[] = {
      {0, 0xFFFFFF, true},
      {0, 0x1000000, false},
      {k31, 0x7FFFFFFF, true},
      {k31, 0x80000000, false},
      {k64, 0xFFFFFFFFFFFFFFFE, true},
      {kPsw64BitAddressing, 0x1000, false},      // extended addressing needs the basic bit
      {0x47F7FF0000000000 | k31, 0x1000, true},  // every field that may be one
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(s390_check_psw(test.mask, test.address) == ProgramCode::kNone, test.valid)
        << std::hex << test.mask << " " << test.address;
  }
  for (unsigned bit = 0; bit < 64; ++bit) {
    const bool reserved =
        bit == 0 || (bit >= 2 && bit <= 4) || bit == 12 || (bit >= 24 && bit <= 30) || bit >= 33;
    // Each bit is tried alone, with address 0, which fits every mode. Bit 31 also gets the basic
    // bit, since by itself it would fail for the missing partner and not as a reserved bit.
    const uint64_t mask = psw_bit(bit) | (bit == 31 ? k31 : 0);
    EXPECT_EQ(s390_check_psw(mask, 0) == ProgramCode::kSpecification, reserved) << bit;
  }
}

TEST(Psw, TheShortFormStandsForASixteenBytePsw) {
  const struct {
    uint64_t short_psw;
    ProgramCode code;
    uint64_t mask;
    uint64_t address;
  } kCases[] = {
      {0x0008000080001000, ProgramCode::kNone, 0x0000000080000000, 0x1000},
      {0x070E000000ABCDEF, ProgramCode::kNone, 0x0706000000000000, 0xABCDEF},
      {0x0008000180001000, ProgramCode::kNone, 0x0000000180000000, 0x1000},  // 64-bit mode
      {0x0000000080001000, ProgramCode::kSpecification, 0, 0},               // bit 12 off
  };
  for (const auto& test : kCases) {
    Psw psw;
    EXPECT_EQ(s390_expand_short_psw(test.short_psw, psw), test.code) << std::hex << test.short_psw;
    // A rejected short PSW leaves psw unset, so there is nothing to compare.
    if (test.code != ProgramCode::kNone) continue;
    EXPECT_EQ(psw.mask, test.mask) << std::hex << test.short_psw;
    EXPECT_EQ(psw.address, test.address) << std::hex << test.short_psw;
    EXPECT_EQ(s390_check_psw(psw.mask, psw.address), ProgramCode::kNone);
  }
}

TEST(Psw, AnInstalledPswSetsTheModeAndIsStoredWithTheCurrentCode) {
  std::vector<uint8_t> storage(1 << 16);
  CpuState env;
  env.storage = storage;
  const struct {
    uint64_t mask;
    uint64_t address;
    uint64_t address_mask;
  } kCases[] = {
      {0x0402200000000000, 0x123456, kAddressMask24},
      {0x0000000080000000, 0x7FFFFFFE, kAddressMask31},
      {0x0001000180000000, 0x0123456789ABCDEE, kAddressMask64},
  };
  for (const auto& test : kCases) {
    EXPECT_EQ(s390_install_psw(env, test.mask, test.address), ProgramCode::kNone);
    EXPECT_EQ(env.address_mask, test.address_mask);
    // For the first row, 0x0402200000000000 >> 44 is 0x4022, whose low two bits give code 2.
    EXPECT_EQ(env.cc.get(), (test.mask >> 44) & 3);
    // Code 3 differs from the code each row installs, so the stored mask shows whether env.cc or
    // the installed mask was the source. Having both bits on, it can be expected below with a
    // plain OR.
    env.cc.set(3);
    lowcore::write_current_psw(env, lowcore::kProgram.old_psw);
    const Psw stored = lowcore::read_psw(env, lowcore::kProgram.old_psw);
    EXPECT_EQ(stored.mask, test.mask | kPswConditionCode);
    EXPECT_EQ(stored.address, test.address);
  }
  // An invalid PSW is installed all the same, to be stored by the interruption it causes.
  EXPECT_EQ(s390_install_psw(env, psw_bit(12), 0x2000), ProgramCode::kSpecification);
  // The mask and the address are kept unchanged although the check failed.
  EXPECT_EQ(env.psw.mask, psw_bit(12));
  EXPECT_EQ(env.psw.address, 0x2000);
}

}  // namespace
}  // namespace tormel::engine::s390x
