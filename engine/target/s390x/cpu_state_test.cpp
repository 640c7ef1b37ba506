/*
 * Dirties a processor's state and checks which parts each reset type clears, then checks prefixing
 * as a mapping between real and absolute addresses. Both tests build a bare CpuState with neither
 * services nor timers. The prefixing test also lends it a 1 MiB vector as storage, which sets the
 * limit for accepted prefixes.
 */
#include "engine/target/s390x/cpu_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/target/s390x/lowcore.h"
#include "engine/target/s390x/timers.h"

namespace tormel::engine::s390x {
namespace {

// CR14 is set to zero, unlike the other fields, because an initial or clear reset must give it a
// nonzero value.
void dirty(CpuState& env) {
  env.gpr[3] = 0x0123456789ABCDEF;
  env.aregs[2] = 7;
  env.fpr[4] = 0x4110000000000000;
  env.psw = {.mask = kPswDat | kPsw31BitAddressing, .address = 0x4000};
  env.fpc = 0x00080000;
  env.prefix = 0x6000;
  env.tod_programmable = 0x1234;
  env.cregs[1] = 0x7000;
  env.cregs[14] = 0;
  env.clock_comparator = 99;
  env.cpu_timer_deadline = 12345;
  env.pending_int = kPendingExternalCall;
  env.translation_exception_id = 0x800;
  env.emergency_signals.set(5);
}

TEST(CpuStateReset, EachResetClearsWhatItOwns) {
  const struct {
    ResetType type;
    bool registers_kept;
    bool control_kept;
  } kCases[] = {
      {ResetType::kCpu, true, true},
      {ResetType::kInitialCpu, true, false},
      {ResetType::kClear, false, false},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(static_cast<int>(test.type));
    CpuState env;
    dirty(env);
    s390_cpu_state_reset(env, test.type);
    EXPECT_EQ(env.gpr[3] != 0 && env.aregs[2] != 0 && env.fpr[4] != 0, test.registers_kept);
    EXPECT_EQ(env.psw.address == 0x4000 && env.prefix == 0x6000 && env.fpc != 0 &&
                  env.cregs[1] == 0x7000 && env.clock_comparator == 99 &&
                  env.cpu_timer_deadline == 12345 && env.tod_programmable != 0,
              test.control_kept);
    if (!test.control_kept) {
      EXPECT_EQ(env.psw.mask, 0);
      EXPECT_EQ(env.address_mask, kAddressMask24);
      EXPECT_EQ(env.cregs[0], 0xE0);
      EXPECT_EQ(env.cregs[14], 0xC2000000);
      EXPECT_EQ(env.cregs[1], 0);
      // The reset stores the current virtual time as the deadline, not zero, so the check reads
      // the timer's value instead of the field.
      EXPECT_EQ(s390_cpu_timer_value(env), 0);
    }
    // pending_int lies outside InterruptionState, so the reset clears it in a separate step.
    EXPECT_EQ(env.pending_int, 0);
    EXPECT_EQ(env.translation_exception_id, 0);
    EXPECT_TRUE(env.emergency_signals.none());
  }
}

TEST(Prefixing, TheFirstFramePairAndThePrefixAreaTradePlaces) {
  std::vector<uint8_t> storage(1 << 20);
  CpuState env;
  env.storage = storage;
  ASSERT_EQ(s390_set_prefix(env, 0x80010FFF), ProgramCode::kNone);  // bits 33-50 only
  EXPECT_EQ(env.prefix, 0x10000);
  // Both ranges are tried at their edges: 0x12000 - 0x10000 is 0x2000, just too large to swap, and
  // 0xFFFF - 0x10000 wraps to a huge unsigned value, so both addresses stay.
  const std::pair<uint64_t, uint64_t> kCases[] = {
      {0x0, 0x10000},    {0x1FFF, 0x11FFF},
      {0x2000, 0x2000},  {0x10000, 0x0},
      {0x11FFF, 0x1FFF}, {0x12000, 0x12000},
      {0xFFFF, 0xFFFF},  {uint64_t{1} << 40, uint64_t{1} << 40},
  };
  for (const auto& [real, absolute] : kCases) {
    EXPECT_EQ(s390_real_to_absolute(env, real), absolute) << std::hex << real;
    EXPECT_EQ(s390_absolute_to_real(env, absolute), real) << std::hex << real;
  }

  // The write takes a real address: prefix 0x10000 plus 0x8F holds the big-endian halfword's low
  // byte.
  lowcore::write(env, lowcore::kProgramCode, 0x0011);
  EXPECT_EQ(storage[0x1008F], 0x11);

  // A frame pair beyond storage is refused, and the prefix stays.
  EXPECT_EQ(s390_set_prefix(env, 0xFE000), ProgramCode::kNone);
  // 0xFE000 + 0x2000 equals the storage size and just fits; 0x100000 + 0x2000 exceeds it.
  EXPECT_EQ(s390_set_prefix(env, 0x100000), ProgramCode::kAddressing);
  EXPECT_EQ(s390_set_prefix(env, 0xFF000), ProgramCode::kNone);  // the pair starts at FE000
  EXPECT_EQ(env.prefix, 0xFE000);
}

}  // namespace
}  // namespace tormel::engine::s390x
