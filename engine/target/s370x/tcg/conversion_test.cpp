/*
 * Checks PACK, UNPK, MVO, CVD and CVB on storage and registers, including results that are cut
 * short or interrupted.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// Operands that share an address show that bytes are worked from right to left. ABCDEF unpacks
// without complaint, as digits are not checked here.
TEST(Conversion, PacksAndUnpacks) {
  expect_cases({
      {"pack 0x800(4),0x810(4)", "@800=FFFFFFFF @810=F1F2F3C4", "@800=0001234C"},
      {"pack 0x800(2),0x810(5)", "@810=F1F2F3F4D5", "@800=345D00"},
      {"pack 0x800(4),0x800(4)", "@800=F1F2F3C4", "@800=0001234C"},
      {"unpk 0x800(4),0x810(2)", "@810=123C", "@800=F0F1F2C3"},
      {"unpk 0x800(3),0x810(2)", "@810=123C", "@800=F1F2C300"},
      {"unpk 0xFFF(2),0x810(3)", "@810=12345D", "@FFE=00F4D5"},
      {"unpk 0x800(5),0x810(3)", "@810=ABCDEF", "@800=FAFBFCFDFE"},
      {"mvo 0x800(4),0x810(3)", "@800=7788990C @810=123456", "@800=0123456C"},
      {"mvo 0x800(2),0x810(3)", "@800=FFFD @810=123456", "@800=456D"},
      {"mvo 0x800(3),0x800(2)", "@800=12345C", "@800=01234C"},
  });
}

// The sign F counts as plus and B as minus. The same magnitude fits with B but interrupts with C,
// after R1 is set.
TEST(Conversion, ConvertsBetweenBinaryAndDecimal) {
  expect_cases({
      {"cvd 1,0x800", "", "@800=000000000000000C"},
      {"cvd 1,0x800", "r1=80000000", "@800=000002147483648D"},
      {"cvb 1,0x800", "@800=000000000025594F", "r1=63FA"},
      {"cvb 1,0x800", "@800=000002147483648B", "r1=80000000"},
      {"cvb 1,0x800", "@800=000002147483648C", "r1=80000000 pgm=9"},
      {"cvb 1,0x800", "@800=0000000000000019", "pgm=7"},
      {"cvb 1,0x800", "@800=A00000000000001C", "pgm=7"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
