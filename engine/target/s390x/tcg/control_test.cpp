/*
 * Runs short assembler programs on test machines and compares registers, storage, PSW and
 * interruptions with what the architecture-level result should be. A table case gives the program,
 * the state before it and the state expected after it, with numbers in hexadecimal, so pgm=13 is
 * interruption code 0x13. Programs start at 2000, which is why an unchanged ia=2000 appears with
 * exceptions charged to the first instruction. Cases with translation build their tables with the
 * helpers of the fixture header. The clock tests and the sweep over privileged rows drive the
 * machine directly, once for each entry of kEveryWay, since their results are ranges or come from
 * a table.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/target/s390x/tcg/control_fixture.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// Every privileged row of these families, whatever its operands, refuses the problem state before
// it looks at them.
TEST(S390Control, PrivilegedRowsRefuseTheProblemState) {
  // Walking the tables themselves means that a row newly flagged kPrivileged in one of these
  // families is covered without a change here.
  for (const auto family : {control_rows, storage_control_rows, system_rows, io_rows}) {
    for (const InstructionRow& row : family()) {
      if (!row.has(kPrivileged)) continue;
      SCOPED_TRACE(row.name);
      for (const MachineOptions& way : kEveryWay) {
        TestMachine machine(way);
        // Zero operands suffice, since the refusal has to come before they are examined. If a
        // handler ran first, some rows would give another exception or none.
        machine.load(encode_without_operands(row.opcode));
        ASSERT_EQ(machine.set_mask(kProblemStateMask), ProgramCode::kNone);
        EXPECT_EQ(machine.run(), ProgramCode::kPrivilegedOperation);
        // The address still names the refused instruction.
        expect_state(machine, "ia=2000");
      }
    }
  }
}

// The system mask is the leftmost byte of the PSW mask. In the STOSM case the result 03001001 also
// shows the condition code 1, which must survive the change. In the case with 08, storage holds
// the old 00 although the new mask is invalid.
TEST(S390Control, SetsTheSystemMask) {
  expect_cases({
      {"ssm 0x800", "@800=03", "mask=03000001'80000000"},
      {"stnsm 0x800,0xFE", "mask=03000001'80000000", "@800=03 mask=02000001'80000000"},
      {"stosm 0x800,0x01", "mask=02000001'80000000 cc=1", "@800=02 mask=03001001'80000000"},
      // A reserved bit: the invalid PSW is installed, and its exception follows the instruction.
      {"ssm 0x800", "@800=80", "pgm=6 ilen=4 mask=80000001'80000000"},
      {"stosm 0x800,0x08", "", "pgm=6 ilen=4 @800=00 mask=08000001'80000000"},
      {"ssm 0x800", "c0=40000000", "pgm=13"},
      {"ssm 0(1)", "r1=10000", "pgm=5 mask=00000001'80000000"},
  });
}

// The pairs of ilen and ia tell the two kinds of failure apart. A misaligned or unexpandable
// operand is the fault of the load: ilen=4 at 2000. A PSW that is invalid once installed reports
// ilen=0 at its own address, 3000. The bytes 0A00 there are an SVC, which gives the new PSW
// something to execute.
TEST(S390Control, LoadsPsws) {
  expect_cases({
      {"lpswe 0x800", "@800=00002001'80000000'00000000'00003000 @3000=0A00",
       "mask=00002001'80000000 ia=3000 cc=2"},
      {"lpswe 0x804", "", "pgm=6 ilen=4 ia=2000"},
      {"lpswe 0x800", "@800=80000001'80000000'00000000'00003000", "pgm=6 ilen=0 ia=3000"},
      // An address beyond its mode.
      {"lpswe 0x800", "@800=00000000'80000000'00000001'00003000", "pgm=6 ilen=0"},
      // The short form has bit 12 on, and its bits 33-63 are the address.
      {"lpsw 0x800", "@800=00081000'80003000 @3000=0A00", "mask=00001000'80000000 ia=3000 cc=1"},
      {"lpsw 0x800", "@800=00001000'80003000", "pgm=6 ilen=4 ia=2000"},
  });
}

// LCTLG 15,1 fills registers 15, 0 and 1 in that order, and STCTG 14,0 then stores 14, 15 and 0.
// The 32-bit cases put a pattern in the high half to show that LCTL keeps it and STCTL ignores it.
// From FFF8 the first doubleword can be fetched and the second, at 10000, cannot.
TEST(S390Control, LoadsAndStoresControlRegisters) {
  expect_cases({
      {"lctlg 15,1,0x800; stctg 14,0,0x880",
       "c14=E @800=00000000'00000001'00000000'00000002'00000000'00000003",
       "c15=1 c0=2 c1=3 @880=00000000'0000000E'00000000'00000001'00000000'00000002"},
      {"lctl 0,0,0x800", "c0=AAAAAAAA'00000000 @800=12345678", "c0=AAAAAAAA'12345678"},
      {"stctl 0,1,0x800", "c0=AAAAAAAA'11111111 c1=22222222", "@800=11111111'22222222"},
      {"lctlg 0,0,0x804", "", "pgm=6"},
      {"lctl 0,0,0x802", "", "pgm=6"},
      {"stctg 0,0,0x804", "", "pgm=6"},
      // Nothing changes unless every doubleword can be fetched.
      {"lctlg 0,1,0(1)", "r1=FFF8 c0=5", "pgm=5 c0=5"},
  });
}

// LAM 14,1 wraps past register 15. The chain SAR, EAR, CPYA carries one value through all three
// copies, and the high half AAAAAAAA shows that EAR writes only the low half.
TEST(S390Control, AccessRegisters) {
  expect_cases({
      {"lam 14,1,0x800", "@800=00000001'00000002'00000003'00000004", "a14=1 a15=2 a0=3 a1=4"},
      {"stamy 0,1,0x800", "a0=11111111 a1=22222222", "@800=11111111'22222222"},
      {"sar 3,4; ear 5,3; cpya 6,3", "r4=FFFFFFFF'12345678 r5=AAAAAAAA'00000000",
       "a3=12345678 r5=AAAAAAAA'12345678 a6=12345678"},
      {"lam 0,0,0x802", "", "pgm=6"},
  });
}

// IPM turns code 2 and mask A into the byte 2A and leaves the other bits on. EPSW with a second
// operand of 0 stores the left half of the mask only; code 3 appears in it as 3000.
TEST(S390Control, ProgramMaskAndPsw) {
  expect_cases({
      {"ipm 1", "cc=2 pm=A r1=FFFFFFFF'FFFFFFFF", "r1=FFFFFFFF'2AFFFFFF"},
      {"spm 1", "r1=FFFFFFFF'1D000000", "cc=1 pm=D"},
      {"epsw 1,2", "cc=3 r1=FFFFFFFF'00000000", "r1=FFFFFFFF'00003001 r2=80000000"},
      {"epsw 1,0", "cc=0", "r1=00000001"},
  });
}

TEST(S390Control, AddressSpaceControl) {
  const std::string tables = identity_tables();
  // All three spaces use the same identity tables, so the program at 2000 stays mapped when the
  // mode changes under it, as on the switch to home space.
  const std::string dat = tables + " mask=04000001'80000000 c1=8000 c7=8000 c13=8000";
  // CR0 bit 37, which SAC 0x100 needs; the same instruction without it gives 13.
  const std::string secondary_allowed = dat + " c0=04000000";
  expect_cases({
      {"sac 0x100; iac 2", secondary_allowed, "mask=0400A001'80000000 r2=200 cc=2"},
      {"sacf 0x300; iac 2", dat, "mask=0400F001'80000000 r2=300 cc=3"},
      {"sacf 0x200; iac 2; sac 0", dat, "mask=04001001'80000000 r2=100 cc=1"},
      {"sac 0x100", dat, "pgm=13"},
      {"sac 0x400", dat, "pgm=6"},
      {"sac 0", "", "pgm=13"},
      {"iac 2", "", "pgm=13"},
      {"sacf 0x300", "", "mask=0000C001'80000000"},
  });
}

// Mask 0001 in the second halfword is the problem state. There SPKA 0x50 needs the CR3 bit of key
// 5, 04000000; 08000000 belongs to key 4 and does not help. IPK needs CR0 bit 36, which is
// 08000000. The first case runs in the supervisor state and needs neither.
TEST(S390Control, ExtractionAndKeyAuthority) {
  const std::string tables = identity_tables();
  expect_cases({
      {"spka 0x50; ipk", "r2=FFFFFFFF'FFFFFFFF", "r2=FFFFFFFF'FFFFFF50 mask=00500001'80000000"},
      {"spka 0x50", "mask=00010001'80000000 c3=04000000", "mask=00510001'80000000"},
      {"spka 0x50", "mask=00010001'80000000 c3=08000000", "pgm=2"},
      {"ipk", "mask=00310001'80000000", "pgm=2"},
      {"ipk", "mask=00310001'80000000 c0=08000000", "r2=30"},
      {"iac 2", tables + " mask=04010001'80000000 c1=8000", "pgm=2"},
      {"sacf 0x300", "mask=00010001'80000000", "pgm=2"},
  });
}

TEST(S390Control, MovesWithOptionalSpecifications) {
  // The PSW key is 5, while the storage key 38 gives the frame access key 3 with fetch protection
  // on.
  const std::string keyed = "mask=00500001'80000000 r1=3000 r2=4000 k4000=38 @4000=ABCD";
  // In 00023002 the left half selects key 0 for the target and the right half key 3 for the
  // source; 00020000 leaves the source with key 5, hence the protection exception. In the last
  // case the source's key 5 is allowed, but the target's key 0 is not. The length 1001 moves the
  // byte at 4FFF and not the one at 5000.
  expect_cases({
      {"mvcos 0(1),0(2),3", "r1=3000 r2=4000 r3=2 @4000=ABCD", "@3000=ABCD cc=0"},
      {"mvcos 0(1),0(2),3", "r1=3000 r2=4000 r3=1001 @4000=AB @4FFF=CD @5000=EF",
       "@3000=AB @3FFF=CD cc=3"},
      {"mvcos 0(1),0(2),3", "r1=3000 r2=4000 r3=0 @4000=AB cc=3", "cc=0"},
      // Fetched with key 3 from a frame that fetch protection keeps from the PSW's key 5, and
      // stored with key 0.
      {"mvcos 0(1),0(2),3", keyed + " r3=2 r0=00023002", "@3000=ABCD cc=0"},
      {"mvcos 0(1),0(2),3", keyed + " r3=2 r0=00020000", "pgm=4"},
      // The problem state may use only the keys of its PSW-key mask.
      {"mvcos 0(1),0(2),3", "mask=00510001'80000000 c3=04000000 r0=00025002 r3=1", "pgm=2"},
  });
  // The second operand from the secondary space, where page 4 lies in frame 6.
  const std::string spaces = identity_tables() + " " + dat_tables(0xA000, 0xB000, 4, 6) +
                             " mask=04000001'80000000 c1=8000 c7=A000 r1=3000 r2=4000 r3=2" +
                             " @4000=1111 @6000=BEEF";
  // Address 4000 reads 1111 through the primary tables and BEEF, from frame 6, through the
  // secondary ones, so the data tell which space was used. Control 0081 names the secondary space
  // directly; 0041 leaves the choice to access register 2, where 1 is secondary and 0 primary. The
  // target's control is zero throughout.
  expect_cases({
      {"mvcos 0(1),0(2),3", spaces + " r0=00000081", "@3000=BEEF cc=0"},
      {"mvcos 0(1),0(2),3", spaces + " r0=00000041 a2=1", "@3000=BEEF cc=0"},
      {"mvcos 0(1),0(2),3", spaces + " r0=00000041 a2=0", "@3000=1111 cc=0"},
      {"mvcos 0(1),0(2),3", spaces + " r0=00000000", "@3000=1111 cc=0"},
  });
}

// Storage starts out as all ones so that the zero bytes, including the CPU address 0, are seen to
// have been written.
TEST(S390Control, ProcessorIdentity) {
  expect_cases({
      {"stidp 0x800; stap 0x808", "@800=FFFFFFFF'FFFFFFFF'FFFF", "@800=00000000'00010000'0000"},
      {"stidp 0x804", "", "pgm=6"},
      {"stap 0x801", "", "pgm=6"},
  });
}

// Class 3 is enabled by 1000 in CR8, and EFFF enables every class but that one. The monitor code
// FF123454 is the sum of base and displacement and need not be an address that exists. Class 13 in
// hexadecimal is out of range.
TEST(S390Control, MonitorCallInterruptsForEnabledClasses) {
  expect_cases({
      {"mc 4(1),3", "r1=FF123450 c8=1000", "pgm=40 @94=0003 @B0=00000000'FF123454"},
      {"mc 4,3", "c8=EFFF", "@94=0000"},
      {"mc 4,0x13", "", "pgm=6"},
  });
}

TEST(S390Control, ClockRegisters) {
  expect_cases({
      {"sckc 0x800; stckc 0x808", "@800=11223344'55667788", "@808=11223344'55667788"},
      {"sckc 0x804", "", "pgm=6"},
      {"spt 0x801", "", "pgm=6"},
      {"sckpf", "r0=10000", "pgm=6"},
  });
}

// The clock runs on from where SET CLOCK put it, and the extended form holds the basic one, the
// CPU address and the TOD programmable field.
TEST(S390Control, StoresTheClock) {
  constexpr uint64_t kSetTo = 0x0000'1000'0000'0000;
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine machine(way);
    machine.set<uint64_t>(0x800, kSetTo);
    // SCKPF takes its operand from here; the value has to stay below 10000.
    machine.env.gpr[0] = 0x1234;
    EXPECT_EQ(machine.run("sck 0x800; stck 0x808; sckpf; stcke 0x810; stckf 0x820"),
              ProgramCode::kNone);
    const uint64_t basic = machine.get<uint64_t>(0x808);
    // The clock begins at the second byte of the extended form, behind the epoch index at 810.
    const uint64_t extended = machine.get<uint64_t>(0x811);
    const uint64_t fast = machine.get<uint64_t>(0x820);
    EXPECT_GE(basic, kSetTo);
    // 2^32 clock units are about one second, which leaves room for a slow run but would expose a
    // clock that ignored SCK.
    EXPECT_LT(basic, kSetTo + (uint64_t{1} << 32));
    EXPECT_EQ(machine.get<uint8_t>(0x810), 0);  // the epoch index
    // One word covers two fields: the CPU address 0 at 81C and the programmable field 1234 at 81E.
    EXPECT_EQ(machine.get<uint32_t>(0x81C), 0x1234u);
    EXPECT_LE(basic, extended);
    EXPECT_LE(extended, fast);
    EXPECT_EQ(machine.env.cc.get(), 0u);
  }
}

TEST(S390Control, CpuTimerCountsDown) {
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine machine(way);
    machine.set<uint64_t>(0x800, 0x0000'1000'0000'0000);
    EXPECT_EQ(machine.run("spt 0x800; stpt 0x808"), ProgramCode::kNone);
    const uint64_t left = machine.get<uint64_t>(0x808);
    // Equality is allowed, as the two instructions may fall within one tick of the clock. The
    // lower bound tolerates 2^40 units, roughly 268 seconds.
    EXPECT_LE(left, 0x0000'1000'0000'0000u);
    EXPECT_GT(left, 0x0000'0F00'0000'0000u);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
