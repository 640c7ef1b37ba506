/*
 * Runs short programs on a test machine and compares the state they leave. A case gives the
 * source, the state to set beforehand and the state expected afterwards, including a program
 * interruption if there is one. The first test loads raw opcodes instead, to cover many
 * instructions with one check.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

TEST(Control, RefusesPrivilegedInstructionsInTheProblemState) {
  // SSK ISK SSM LPSW DIAG SIO SIOF TIO CLRIO HIO HDV TCH STNSM STOSM SIGP LRA CONCS DISCS STIDP
  // STIDC SCK SCKC STCKC SPT STPT PTLB SPX STPX STAP RRB STCTL LCTL
  TestMachine machine;
  for (const char* opcode :
       {"0800", "0900", "8000", "8200", "8300", "9C00", "9C01", "9D00", "9D01", "9E00", "9E01",
        "9F00", "AC00", "AD00", "AE00", "B100", "B200", "B201", "B202", "B203", "B204", "B206",
        "B207", "B208", "B209", "B20D", "B210", "B211", "B212", "B213", "B600", "B700"}) {
    // The second halfword makes an odd operand address, so instructions that need alignment must
    // report the privilege first.
    machine.load(from_hex(std::string(opcode) + "0801"));
    set_state(machine, "psw=00010000'00000200");
    EXPECT_EQ(machine.run(), ProgramCode::kPrivilegedOperation) << opcode;
  }
}

// In the last case the first store succeeds, and the same store is refused once the key is 1.
TEST(Control, InsertsAndSetsThePswKey) {
  expect_cases({
      {"spka 0x15F; ipk", "r2=FFFFFFFF", "r2=FFFFFF50 psw=00500000'00000208"},
      {"ipk", "psw=00310000'00000200", "pgm=2"},
      {"ipk", "psw=00310000'00000200 c0=08000000", "r2=30"},
      {"spka 0x50", "psw=00010000'00000200 c3=04000000", "psw=00510000'00000204"},
      {"spka 0x50", "psw=00010000'00000200 c3=08000000", "pgm=2"},
      {"st 1,0x800; spka 0x10; st 1,0x800", "", "pgm=4 ia=208"},
  });
}

// STNSM stores the old FF and leaves FF & 7E = 7E. STOSM with 0x80 stores the old 02 although the
// new mask is then refused.
TEST(Control, SetsTheSystemMask) {
  expect_cases({
      {"ssm 0x800; stnsm 0x801,0x7E", "@800=FF", "@800=FFFF psw=7E000000'00000208"},
      {"stosm 0x800,0x03", "psw=40080000'00000200", "@800=40 psw=43080000'00000204"},
      {"ssm 0x800", "@800=80 psw=00080000'00000200", "pgm=6 psw=00080000'00000200"},
      {"stosm 0x800,0x80", "psw=02080000'00000200", "pgm=6 @800=02 psw=02080000'00000200"},
      {"stosm 0x800,1; ssm 0x800", "c0=40000000", "pgm=13 ia=204"},
      // Translation begins with the very next instruction, for which the tables are not set up.
      {"ssm 0x800", "@800=04 psw=00080000'00000200", "pgm=12 ia=204 ilen=2"},
      {".long 0x80010800", "", "pgm=1"},
  });
}

// The range 15 to 0 wraps around. In the last case the first word is loaded before the second
// proves inaccessible, so c2 keeps its new value.
TEST(Control, LoadsThePswAndControlRegisters) {
  expect_cases({
      {"lpsw 0x800", "@800=0008'2F00'00000900 @900=0A00", "psw=00082F00'00000900"},
      {"lpsw 0x804", "", "pgm=6 ilen=4"},
      {"lpsw 0x800", "@800=80080000'00000900", "pgm=6 ilen=0 ia=900"},
      {"lctl 15,0,0x800; stctl 14,0,0x810", "@800=00000001'00000002",
       "c15=1 c0=2 @810=C2000000'00000001'00000002"},
      {"lctl 0,0,0x802", "", "pgm=6"},
      {"stctl 0,0,0x802", "", "pgm=6"},
      {"lctl 2,3,0(1)", "r1=FFFC", "pgm=5 c2=FFFFFFFF"},
  });
}

TEST(Control, AnswersForTheOneProcessor) {
  expect_cases({
      {"sigp 0,3,1", "r3=1", "cc=3"},
      {"sigp 0,3,1", "r3=FFFF0000 cc=3", "cc=0"},
      {"stap 0x800; stidp 0x808", "@800=FFFFFF @80F=FFFF", "@800=0000FF @80F=00FF"},
      {"stap 0x801", "", "pgm=6"},
      {"stidp 0x804", "", "pgm=6"},
      {"diag 1,2,8", "cc=2", ""},
  });
}

// The sum FF123454 is cut to 24 bits. EFFF enables every class except 3.
TEST(Control, MonitorCallInterruptsForEnabledClasses) {
  expect_cases({
      {"mc 4(1),3", "r1=FF123450 c8=1000", "pgm=40 @95=03 @9C=00123454"},
      {"mc 4,3", "c8=EFFF", "@95=00"},
      {"mc 4,0x13", "", "pgm=6"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
