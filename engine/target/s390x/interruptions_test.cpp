/*
 * Checks what interruption delivery leaves in storage and in the PSW, and which pending
 * interruption is chosen under which masks. The fixture gives the processor a non-zero prefix and
 * a known old PSW. Delivery tests place a new PSW in the prefix area, deliver, and read the stored
 * fields back as big-endian values. Mask and priority tests write env_ directly and call the
 * predicates, so no PSW swap takes part in them.
 */
#include "engine/target/s390x/interruptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "engine/target/s390x/lowcore.h"

namespace tormel::engine::s390x {
namespace {

// Not zero, so that a store to absolute 0x150 instead of prefix + 0x150 would be noticed. The 8
// KiB area ends at 0x8000, within the 64 KiB of storage.
constexpr uint32_t kPrefix = 0x6000;
// Has the three interruption masks on and condition code 2, so that losing any of these fields on
// the way to the old PSW shows up in the comparison.
constexpr uint64_t kOldMask = kPswDat | kPswIo | kPswExternal | kPswMachineCheck |
                              uint64_t{2} << kPswConditionCodeShift | kPsw64BitAddressing |
                              kPsw31BitAddressing;
// Needs more than 32 bits, so a truncated old PSW address would not compare equal.
constexpr uint64_t kOldAddress = 0x0000000123456780;
// Differs from kOldMask in having DAT and the interruption masks off, which makes the swap
// visible.
constexpr uint64_t kNewMask = kPsw64BitAddressing | kPsw31BitAddressing;

class InterruptionTest : public ::testing::Test {
 protected:
  // The reset comes before the prefix and the PSW, so that the values the tests rely on are the
  // last ones written.
  InterruptionTest() {
    env_.storage = storage_;
    s390_cpu_state_reset(env_, ResetType::kClear);
    EXPECT_EQ(s390_set_prefix(env_, kPrefix), ProgramCode::kNone);
    EXPECT_EQ(s390_install_psw(env_, kOldMask, kOldAddress), ProgramCode::kNone);
  }

  // Writes the 16-byte PSW the way the machine reads it: the mask first, the address 8 bytes
  // later, both big-endian and relative to the prefix.
  void set_new_psw(const lowcore::PswPair& pair, uint64_t mask, uint64_t address) {
    store_be(&storage_[kPrefix + pair.new_psw], mask);
    store_be(&storage_[kPrefix + pair.new_psw + 8], address);
  }

  template <typename T>
  T at(uint32_t real) const {
    // The type chosen by the caller sets the width of the load, so a halfword can be picked out of
    // a wider field.
    return load_be<T>(&storage_[kPrefix + real]);
  }

  std::vector<uint8_t> storage_ = std::vector<uint8_t>(1 << 16);
  CpuState env_;
};

TEST_F(InterruptionTest, EachClassStoresItsOldPswAndCodeAndLoadsItsNewPsw) {
  // The code locations are written as plain numbers, which also checks the constants in lowcore.h.
  // Two classes appear twice because a row can compare just one halfword: the code in one row, the
  // instruction length in the other.
  const struct {
    const char* name;
    lowcore::PswPair pair;
    std::function<ProgramCode(CpuState&)> deliver;
    uint32_t code_at;  // a halfword, or 0 for none
    uint16_t code;
  } kCases[] = {
      {"program", lowcore::kProgram,
       [](CpuState& env) { return s390_program_interruption(env, ProgramCode::kData, 6); }, 0x8E,
       0x0007},
      {"program length", lowcore::kProgram,
       [](CpuState& env) { return s390_program_interruption(env, ProgramCode::kData, 6); }, 0x8C,
       6},
      {"svc", lowcore::kSupervisorCall,
       [](CpuState& env) { return s390_svc_interruption(env, 0x42, 2); }, 0x8A, 0x0042},
      {"svc length", lowcore::kSupervisorCall,
       [](CpuState& env) { return s390_svc_interruption(env, 0x42, 4); }, 0x88, 4},
      {"external", lowcore::kExternal,
       [](CpuState& env) {
         // s390_external_interruption needs a source that is pending and enabled; the loop sets
         // CR0 bit 52 for the comparator, and kOldMask has the PSW mask.
         env.pending_int |= kPendingClockComparator;
         return s390_external_interruption(env);
       },
       0x86, kExternalClockComparator},
      {"i/o", lowcore::kIo,
       [](CpuState& env) { return s390_io_interruption(env, 0x00010003, 0xAABBCCDD, 0x18000000); },
       0xBA, 0x0003},
      {"machine check", lowcore::kMachineCheck,
       [](CpuState& env) { return s390_channel_report_interruption(env); }, 0xE8, 0x0040},
      {"restart", lowcore::kRestart, [](CpuState& env) { return s390_restart_interruption(env); },
       0, 0},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.name);
    env_.cregs[0] |= uint64_t{1} << (63 - 52);
    // The preceding case left kNewMask and 0x9000 in place, so the old PSW has to be installed
    // again for each one.
    EXPECT_EQ(s390_install_psw(env_, kOldMask, kOldAddress), ProgramCode::kNone);
    set_new_psw(test.pair, kNewMask, 0x9000);
    EXPECT_EQ(test.deliver(env_), ProgramCode::kNone);
    EXPECT_EQ(at<uint64_t>(test.pair.old_psw), kOldMask);
    EXPECT_EQ(at<uint64_t>(test.pair.old_psw + 8), kOldAddress);
    if (test.code_at != 0) {
      // For I/O this is the low half of the subsystem id, 0x0003 out of 0x00010003. For the
      // machine check it is the first halfword of the code, where bit 9 is 0x0040.
      EXPECT_EQ(at<uint16_t>(test.code_at), test.code);
    }
    EXPECT_EQ(env_.psw.mask, kNewMask);
    EXPECT_EQ(env_.psw.address, 0x9000);
    EXPECT_EQ(env_.address_mask, kAddressMask64);
  }
  // The cases after the I/O one do not write these two words, so they can still be read after the
  // loop.
  EXPECT_EQ(at<uint32_t>(0xBC), 0xAABBCCDD);
  EXPECT_EQ(at<uint32_t>(0xC0), 0x18000000);
}

TEST_F(InterruptionTest, OnlyTranslationAndProtectionExceptionsStoreTheirIdentification) {
  const std::pair<ProgramCode, bool> kCases[] = {
      {ProgramCode::kOperation, false},
      {ProgramCode::kProtection, true},
      {ProgramCode::kSegmentTranslation, true},
      {ProgramCode::kPageTranslation, true},
      {kAsceTypeException, true},
      {kRegionFirstTranslation, true},
      {kRegionThirdTranslation, true},
      {ProgramCode::kSpecification, false},
  };
  for (const auto& [code, stored] : kCases) {
    // The field is zeroed for each case; otherwise a value stored by an earlier case would look
    // like one stored by this code.
    store_be(&storage_[kPrefix + lowcore::kTranslationExceptionId.address], uint64_t{0});
    env_.translation_exception_id = 0x0000000012345C04;
    // No new PSW is set up here, so the one loaded is all zeros, which is accepted as valid.
    EXPECT_EQ(s390_program_interruption(env_, code, 4), ProgramCode::kNone);
    EXPECT_EQ(at<uint64_t>(lowcore::kTranslationExceptionId.address),
              stored ? env_.translation_exception_id : 0)
        << static_cast<int>(code);
  }
}

TEST_F(InterruptionTest, AnInvalidNewPswIsInstalledAndReported) {
  // 64-bit addressing without the 31-bit addressing bit is not a valid combination. The swap must
  // still put it into env_.psw, because the specification exception that follows stores it as its
  // own old PSW.
  set_new_psw(lowcore::kSupervisorCall, kPsw64BitAddressing, 0x1000);
  EXPECT_EQ(s390_svc_interruption(env_, 1, 2), ProgramCode::kSpecification);
  EXPECT_EQ(env_.psw.mask, kPsw64BitAddressing);
}

TEST_F(InterruptionTest, ExternalInterruptionsFollowTheirMasksAndPriority) {
  constexpr uint64_t kEmergency = uint64_t{1} << (63 - 49);
  constexpr uint64_t kCall = uint64_t{1} << (63 - 50);
  constexpr uint64_t kComparator = uint64_t{1} << (63 - 52);
  constexpr uint64_t kTimer = uint64_t{1} << (63 - 53);
  constexpr uint64_t kService = uint64_t{1} << (63 - 54);
  // The rows cover a disabled PSW, a pending source whose CR0 bit is off, and pairs of pending
  // sources. With the timer and comparator both pending, the comparator wins if both are enabled,
  // but the timer is named when only its mask is on.
  const struct {
    bool psw_enabled;
    uint64_t cr0;
    uint32_t pending;
    uint16_t code;
  } kCases[] = {
      {true, kComparator, kPendingClockComparator, kExternalClockComparator},
      {false, kComparator, kPendingClockComparator, 0},
      {true, kTimer, kPendingClockComparator, 0},
      {true, kTimer | kComparator, kPendingCpuTimer | kPendingClockComparator,
       kExternalClockComparator},
      {true, kTimer, kPendingCpuTimer | kPendingClockComparator, kExternalCpuTimer},
      {true, kEmergency | kCall, kPendingExternalCall | kPendingEmergencySignal,
       kExternalEmergencySignal},
      {true, kCall | kService, kPendingExternalCall | kPendingServiceSignal, kExternalCall},
      {true, kService, kPendingServiceSignal, kExternalServiceSignal},
  };
  for (const auto& test : kCases) {
    // The mask is written directly instead of being installed, since the predicate looks only at
    // the external mask bit.
    env_.psw.mask = test.psw_enabled ? kPswExternal : 0;
    env_.cregs[0] = test.cr0;
    env_.pending_int = test.pending;
    EXPECT_EQ(s390_enabled_external(env_), test.code)
        << std::hex << test.cr0 << " " << test.pending;
  }
}

TEST_F(InterruptionTest, EmergencySignalsArriveOnePerSenderWithItsAddress) {
  set_new_psw(lowcore::kExternal, kPswExternal, 0x9000);  // enabled again at once
  env_.cregs[0] = uint64_t{1} << (63 - 49) | uint64_t{1} << (63 - 50);
  env_.pending_int = kPendingEmergencySignal | kPendingExternalCall;
  // The higher address is set first, to show that delivery follows the address and not the order
  // of arrival.
  env_.emergency_signals.set(7).set(2);
  env_.external_call_address = 5;
  std::vector<std::pair<uint16_t, uint16_t>> delivered;
  // The loop ends because each delivery takes out one sender or one pending bit. Two emergency
  // signals and one call make three rounds.
  while (s390_enabled_external(env_) != 0) {
    EXPECT_EQ(s390_external_interruption(env_), ProgramCode::kNone);
    delivered.emplace_back(at<uint16_t>(lowcore::kExternalCode.address),
                           at<uint16_t>(lowcore::kExternalCpuAddress.address));
  }
  const std::vector<std::pair<uint16_t, uint16_t>> kExpected = {
      {kExternalEmergencySignal, 2}, {kExternalEmergencySignal, 7}, {kExternalCall, 5}};
  EXPECT_EQ(delivered, kExpected);
  EXPECT_EQ(env_.pending_int, 0);
}

TEST_F(InterruptionTest, IoAndChannelReportsFollowTheirMasks) {
  // CR6 bit 32 + 3, which enables subclass 3 alone; the neighbouring subclass 2 must stay off.
  env_.cregs[6] = uint64_t{1} << (31 - 3);
  EXPECT_TRUE(s390_io_enabled(env_, 3));
  EXPECT_FALSE(s390_io_enabled(env_, 2));
  // With the PSW mask off, the subclass mask that is still on in CR6 must not be enough.
  env_.psw.mask &= ~kPswIo;
  EXPECT_FALSE(s390_io_enabled(env_, 3));

  EXPECT_FALSE(s390_channel_report_enabled(env_));  // CR14's initial value leaves it off
  // ORed in, so that the other bits CR14 has after the reset are kept.
  env_.cregs[14] |= uint64_t{1} << (63 - 35);
  EXPECT_TRUE(s390_channel_report_enabled(env_));
  env_.psw.mask &= ~kPswMachineCheck;
  EXPECT_FALSE(s390_channel_report_enabled(env_));
}

// A handler trusts only what the code marks valid, and stops the machine on any damage bit.
TEST_F(InterruptionTest, AChannelReportMarksTheStateValidAndReportsNoDamage) {
  set_new_psw(lowcore::kMachineCheck, kNewMask, 0x9000);
  EXPECT_EQ(s390_channel_report_interruption(env_), ProgramCode::kNone);
  const uint64_t code = at<uint64_t>(lowcore::kMachineCheckCode.address);
  // Lists bits that must be off as well as those that must be on, so an extra bit in the code
  // fails the test just as a missing one does.
  const struct {
    unsigned bit;
    const char* meaning;
    bool set;
  } kBits[] = {
      {0, "system damage", false},
      {1, "instruction-processing damage", false},
      {2, "system recovery", false},
      {4, "timing-facility damage", false},
      {5, "external damage", false},
      {7, "degradation", false},
      {8, "warning", false},
      {9, "channel report pending", true},
      {10, "service-processor damage", false},
      {11, "channel-subsystem damage", false},
      {20, "PSW MWP validity", true},
      {21, "PSW mask and key validity", true},
      {22, "PSW program mask and condition code validity", true},
      {23, "PSW instruction address validity", true},
      {25, "vector registers validity: no vector facility", false},
      {27, "floating-point registers validity", true},
      {28, "general registers validity", true},
      {29, "control registers validity", true},
      {31, "storage logical validity", true},
      {33, "access registers validity", true},
      {42, "TOD programmable register validity", true},
      {43, "floating-point control register validity", true},
      {45, "unassigned", false},
      {46, "CPU timer validity", true},
      {47, "clock comparator validity", true},
  };
  for (const auto& test : kBits) {
    // Bits count from the left, so bit 9 is brought to the lowest place by a shift of 54.
    EXPECT_EQ((code >> (63 - test.bit) & 1) != 0, test.set) << test.bit << " " << test.meaning;
  }
}

TEST_F(InterruptionTest, MachineChecksComeBeforeExternalBeforeIoBeforeRestart) {
  constexpr uint64_t kAll = kPswIo | kPswExternal | kPswMachineCheck;
  // Subclass 3 in the form s390_next_interruption takes: 0x80 >> 3 = 0x10.
  constexpr uint8_t kIsc3 = 0x80 >> 3;
  // The first rows remove the highest class one at a time, so that the next one down has to be
  // chosen. With all PSW masks off, only the restart gets through; with just the I/O mask on, the
  // pending channel report and CPU timer are passed over.
  const struct {
    uint64_t psw_masks;
    uint32_t pending;
    uint8_t io_subclasses;
    bool channel_report;
    InterruptionClass next;
  } kCases[] = {
      {kAll, kPendingCpuTimer | kPendingRestart, kIsc3, true, InterruptionClass::kMachineCheck},
      {kAll, kPendingCpuTimer | kPendingRestart, kIsc3, false, InterruptionClass::kExternal},
      {kAll, kPendingRestart, kIsc3, false, InterruptionClass::kIo},
      {kAll, kPendingRestart, 0x80 >> 2, false, InterruptionClass::kRestart},  // ISC 2 masked
      {kAll, 0, 0, false, InterruptionClass::kNone},
      {0, kPendingCpuTimer | kPendingRestart, kIsc3, true, InterruptionClass::kRestart},
      {kPswIo, kPendingCpuTimer, kIsc3, true, InterruptionClass::kIo},
  };
  // The control registers enable the CPU timer, subclass 3 and channel reports for all rows, which
  // leaves the PSW masks and the pending state to decide.
  env_.cregs[0] = uint64_t{1} << (63 - 53);
  env_.cregs[6] = uint64_t{1} << (31 - 3);
  env_.cregs[14] |= uint64_t{1} << (63 - 35);
  for (const auto& test : kCases) {
    env_.psw.mask = test.psw_masks;
    env_.pending_int = test.pending;
    EXPECT_EQ(s390_next_interruption(env_, test.io_subclasses, test.channel_report), test.next)
        << std::hex << test.psw_masks << " " << test.pending;
  }
}

TEST_F(InterruptionTest, AWaitIsDisabledWhenNoMaskCanEndIt) {
  // Any one of the three masks makes the wait an enabled one, and without the wait bit the answer
  // is false whatever the masks are.
  const std::pair<uint64_t, bool> kCases[] = {
      {kPswWait, true},
      {kPswWait | kPswIo, false},
      {kPswWait | kPswExternal, false},
      {kPswWait | kPswMachineCheck, false},
      {kPswIo | kPswExternal, false},
      {0, false},
  };
  for (const auto& [mask, disabled] : kCases) {
    env_.psw.mask = mask;
    EXPECT_EQ(s390_in_disabled_wait(env_), disabled) << std::hex << mask;
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
