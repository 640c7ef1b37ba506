#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// The conversions between general and floating-point registers, with the widths of each side.
TEST(S390BinaryFloat, ConvertsBetweenFixedAndFloat) {
  expect_cases({
      {"cefbr 2,1", "r1=FFFFFFFF'00000005 f2=0", "f2=40A00000'00000000"},
      {"cdgbr 0,1", "r1=FFFFFFFF'FFFFFFFF", "f0=BFF00000'00000000"},
      {"cegbr 0,1", "r1=00000001'00000000 f0=FFFFFFFF'FFFFFFFF", "f0=4F800000'FFFFFFFF"},
      // The M3 field rounds toward zero (5), the condition code gives the sign, and the inexact
      // result sets its flag.
      {"cgdbr 1,5,0", "f0=40091EB8'51EB851F", "r1=3 cc=2 fpc=00080000"},
      {"cfebr 1,5,0", "r1=AAAAAAAA'00000000 f0=C0490FDB'00000000",
       "r1=AAAAAAAA'FFFFFFFD cc=1 fpc=00080000"},
      {"cgebr 1,0,0", "f0=7FC00000'00000000 fpc=0", "r1=80000000'00000000 cc=3 fpc=00880000"},
      // Beyond 32 bits.
      {"cgdbr 1,5,0", "f0=43D00000'00000000", "r1=40000000'00000000 cc=2"},
      {"cgdbr 1,5,0", "f0=C3E00000'00000000", "r1=80000000'00000000 cc=1"},
      {"cefbra 2,9,1,0", "", "pgm=6"},
  });
}

// Ten million divided by a capacity, as an operating system works out its loop count.
TEST(S390BinaryFloat, DividesAndRoundsToAnInteger) {
  expect_cases({
      {"cefbr 0,1; cefbr 2,3; debr 0,2; cgebr 4,5,0", "r1=989680 r3=3E8",
       "f0=461C4000'00000000 f2=447A0000'00000000 r4=2710 cc=2"},
  });
}

// Division by zero sets its flag, or traps with its code when the FPC's mask enables it, which
// suppresses the instruction.
TEST(S390BinaryFloat, IeeeExceptionsFlagOrTrap) {
  expect_cases({
      {"debr 0,2", "f0=3F800000'00000000 f2=0", "f0=7F800000'00000000 fpc=00400000"},
      {"debr 0,2", "fpc=40000000 f0=3F800000'00000000 f2=0", "pgm=7 fpc=40004000"},
  });
}

// The unsigned 64-bit conversions over the whole range, against the host's own conversions in the
// default rounding and its truncation.
TEST(S390BinaryFloat, UnsignedSixtyFourBitConversionsMatchTheHost) {
  const uint64_t kValues[] = {0,
                              1,
                              0x7FFFFFFFFFFFFFFF,
                              0x8000000000000000,
                              0x8000000000000401,
                              0xFFFFFFFFFFFFF7FF,
                              0xFFFFFFFFFFFFFFFF,
                              0x123456789ABCDEF1};
  for (const uint64_t value : kValues) {
    SCOPED_TRACE(fmt::format("{:x}", value));
    const uint64_t as_double = std::bit_cast<uint64_t>(static_cast<double>(value));
    const uint32_t as_float = std::bit_cast<uint32_t>(static_cast<float>(value));
    TestMachine machine;
    machine.env.gpr[1] = value;
    ASSERT_EQ(machine.run("cdlgbr 2,0,1,0; celgbr 4,0,1,0; clgdbr 3,5,2,0"), ProgramCode::kNone);
    EXPECT_EQ(machine.env.fpr[2], as_double);
    EXPECT_EQ(machine.env.fpr[4] >> 32, as_float);
    const double rounded = static_cast<double>(value);
    const uint64_t back = rounded >= 0x1p64 ? ~uint64_t{0} : static_cast<uint64_t>(rounded);
    EXPECT_EQ(machine.env.gpr[3], back);
  }
  expect_cases({
      // Beyond the range, and below it: the nearer limit and condition code 3.
      {"clgdbr 1,5,0,0", "f0=43F00000'00000000", "r1=FFFFFFFF'FFFFFFFF cc=3 fpc=00880000"},
      {"clgdbr 1,5,0,0", "f0=BFF00000'00000000", "r1=0 cc=3 fpc=00880000"},
      {"clgdbr 1,5,0,0", "f0=BFD00000'00000000", "r1=0 cc=1 fpc=00080000"},
      {"clgxbr 1,5,0,0", "f0=403E0000'00000000 f2=00000000'00000000", "r1=80000000'00000000 cc=2"},
  });
}

}  // namespace
}  // namespace tormel::engine::s390x
