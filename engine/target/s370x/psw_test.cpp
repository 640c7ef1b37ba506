/*
 * Calls the PSW functions on a test machine and checks the mask word, the pending exception and
 * the requests sent to the machine. Requests stay until they are taken, so the wait test empties
 * them first and then takes each one it causes.
 */
#include "engine/target/s370x/psw.h"

#include <gtest/gtest.h>

#include "engine/platform/system_request.h"
#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

TEST(Psw, LoadsAndStoresBothFormats) {
  // In the second case the loaded code 0xFFFF and length code 3 are dropped; storing puts 0x1234
  // and 2 in their place, so EB becomes AB. The third is in EC format and comes back unchanged.
  const struct {
    uint64_t loaded;
    uint64_t mask;
    uint8_t bc_system_mask;
    uint64_t stored;  // with code 0x1234 and length 4
  } kCases[] = {
      {0xFF00000000001000, 0x0300000000000000, 0xFC, 0xFF00123480001000},
      {0x44A5FFFFEBABCDEF, 0x00A52B0000000000, 0x44, 0x44A51234ABABCDEF},
      {0x47AD2B0000ABCDEF, 0x47A52B0000000000, 0x00, 0x47AD2B0000ABCDEF},
  };
  TestMachine machine;
  for (const auto& test : kCases) {
    s370_load_psw(machine.env, test.loaded);
    EXPECT_EQ(machine.env.exception, PendingException::kNone);
    EXPECT_EQ(s390_cpu_get_psw_mask(machine.env), test.mask);
    EXPECT_EQ(machine.env.bc_system_mask, test.bc_system_mask);
    EXPECT_EQ(s370_get_system_mask(machine.env), test.loaded >> 56);
    EXPECT_EQ(s370_make_old_psw(machine.env, 0x1234, 4), test.stored);
  }
}

TEST(Psw, EveryReservedBitOfAnEcPswIsASpecificationException) {
  TestMachine machine;
  for (unsigned bit = 0; bit < 40; ++bit) {
    // A pending exception stays set, so without this reset one reserved bit would make the next
    // bits look reserved too.
    machine.env.exception = PendingException::kNone;
    s370_load_psw(machine.env, psw_bit(12) | psw_bit(bit));
    const bool reserved = bit == 0 || (bit >= 2 && bit <= 4) || bit == 16 || bit == 17 || bit >= 24;
    EXPECT_EQ(machine.env.exception == PendingException::kProgram, reserved) << bit;
  }
}

TEST(Psw, AnAddressBeyondTwentyFourBitsIsASpecificationException) {
  TestMachine machine;
  // `s370_load_psw` cuts the address to 24 bits, so this check is reached by the direct call.
  s370_cpu_set_psw(machine.env, 0, 0x01000000);
  EXPECT_EQ(machine.run(), ProgramCode::kSpecification);
  EXPECT_EQ(machine.env.int_pgm_ilen, 0);
}

TEST(Psw, OnlyAWaitThatCannotEndIsReportedToTheMachine) {
  TestMachine machine;
  // Earlier tests may leave a request behind: the loop over reserved bits loads a disabled wait at
  // bit 14.
  take_guest_panic();
  take_shutdown_request();
  // Each PSW leaves one way out of the wait: a channel, an external, an I/O or a machine-check
  // interruption. The first address ends in FFF, yet no shutdown may follow.
  for (const char* enabled : {"psw=04020000'00000FFF", "psw=01020000'00000000",
                              "psw=020A0000'00000000", "psw=00060000'00000000"}) {
    set_state(machine, enabled);
    EXPECT_TRUE(machine.cpu.halted());
    EXPECT_EQ(s370_count_running_cpus(machine.cpu), 1u) << enabled;
  }
  EXPECT_FALSE(take_guest_panic() || take_shutdown_request());

  // Only the low 12 bits of the address count, so 0x12FFF asks for a shutdown as 0xFFF would.
  set_state(machine, "psw=00020000'00012FFF");
  EXPECT_EQ(take_shutdown_request(), ShutdownCause::kGuestShutdown);
  EXPECT_FALSE(take_guest_panic());

  set_state(machine, "psw=000A0000'00000BAD");
  const std::optional<GuestPanic> panic = take_guest_panic();
  ASSERT_TRUE(panic);
  EXPECT_EQ(panic->psw_address, 0xBADu);
  EXPECT_EQ(panic->reason, "disabled-wait");
}

}  // namespace
}  // namespace tormel::engine::s370x
