/*
 * Runs character instructions on test machines and checks storage, registers, condition codes and
 * program interruptions. Most tests hand expect_cases a table in which each entry gives the
 * instructions, the state before and the state expected after. The short-field test drives its
 * machines directly, reloading operands and PSW before each pair of runs.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

// Overlap decides the result: from 1122 at 800, a move to 802 reads bytes it has just stored and
// repeats the pair. A field that reaches 10000 or a block with another key must interrupt before
// its first byte is stored.
TEST(Character, MovesLeftToRight) {
  expect_cases({
      {"mvc 0x801(80),0x800", "@800=44", "@801=" + std::string(2 * 80, '4')},
      {"mvc 0x802(5),0x800", "@800=1122", "@800=1122112211221100"},
      {"mvc 0x800(4),0x801", "@800=1122334455", "@800=2233445555"},
      {"mvc 0xFFE(4),0xFFD", "@FFD=77", "@FFD=777777777700"},
      {"mvc 0x7FE(256),0xFFE", "@FFE=11223344 @10FD=55", "@7FE=11223344 @8FD=5500"},
      {"mvn 0x800(2),0x802; mvz 0x804(2),0x802", "@800=1234ABCD5678", "@800=1B3DABCDA6C8"},
      {"mvc 0(4,1),0x800", "r1=FFFE @800=11223344", "pgm=5 @FFFE=0000"},
      {"mvc 0(4,1),0x800", "r1=17FE @800=11223344 k1000=30 k1800=40 psw=00300000'00000200",
       "pgm=4 @17FE=00000000"},
      {"mvc 0x10(2,1),0(1)", "r1=1000", "k1000=06 k1800=06"},
  });
}

// In the XC one byte to the right, each result feeds the next: 02^01=03, 04^03=07, 08^07=0F. CLC
// is unsigned, so 80 is above 7F, and it interrupts at 10000 only if no earlier byte differs.
TEST(Character, CombinesAndCompares) {
  expect_cases({
      {"nc 0x800(2),0x802", "@800=F00F0FF0 cc=1", "@800=0000 cc=0"},
      {"oc 0x800(2),0x802", "@800=F0000100", "@800=F100 cc=1"},
      {"xc 0x800(3),0x800", "@800=11223344 cc=1", "@800=00000044 cc=0"},
      {"xc 0x801(3),0x800", "@800=01020408", "@800=0103070F cc=1"},
      {"clc 0x800(256),0(1)", "r1=1000 @900=FF cc=3", "cc=0"},
      {"clc 0x800(256),0(1)", "r1=1000 @8FF=80 @10FF=7F", "cc=2"},
      {"clc 0xFFF(2),0x800", "@FFF=0101 @800=0102", "cc=1"},
      {"clc 0(4,1),0x800", "r1=FFFE @801=01", "cc=1"},
      {"clc 0(4,1),0x800", "r1=FFFE", "pgm=5"},
  });
}

// Short fields take paths of their own: every length around them, with the fields apart or
// adjoining, each byte in turn the first that differs, in either direction, on every executor.
TEST(Character, ShortFieldsMoveAndCompareLikeLongOnes) {
  for (const MachineOptions& way : kEveryWay) {
    for (const uint32_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u}) {
      for (const uint32_t second : {0x900u, 0x800u + length}) {
        SCOPED_TRACE(::testing::Message()
                     << "length " << length << " from " << std::hex << second << " on " << way);
        TestMachine compare(way);
        compare.load(fmt::format("clc 0x800({}),{:#x}", length, second));
        TestMachine move(way);
        move.load(fmt::format("mvc 0x800({}),{:#x}", length, second));
        for (uint32_t differing = 0; differing < length; ++differing) {
          for (const bool first_low : {true, false}) {
            // With length 4, difference at 1 and the first low, the fields are 5A595A5A and
            // 5A5A0000, so a comparison in little-endian order would give the opposite answer.
            std::vector<uint8_t> first(length, 0x5A);
            std::vector<uint8_t> other(length, 0x5A);
            (first_low ? first : other)[differing] = 0x59;
            // Bytes behind the difference decide nothing.
            for (uint32_t i = differing + 1; i < length; ++i) (first_low ? other : first)[i] = 0;
            for (TestMachine* machine : {&compare, &move}) {
              machine->write(0x800, first);
              machine->write(second, other);
              // A move one byte too long would carry this EE behind the target.
              machine->write_hex(second + length, "EE");
              set_state(*machine, "psw=200");
            }
            compare.run();
            ASSERT_EQ(compare.env.cc.get(), first_low ? 1u : 2u) << "at " << differing;
            const std::string behind = move.hex(0x800 + length, 1);
            move.run();
            EXPECT_EQ(move.hex(0x800, length + 1), move.hex(second, length) + behind);
          }
        }
      }
    }
  }
}

// A table that overlaps its field is read as already changed: 020001 gives 010101, not 010200. An
// entry beyond storage leaves even earlier bytes untranslated. TRT keeps the left byte of register
// 1, and sets condition code 2 if the last byte is the one found.
TEST(Character, Translates) {
  expect_cases({
      {"tr 0x800(3),0x900", "@800=00FF0101 @900=AABB @9FF=CC", "@800=AACCBB01"},
      {"tr 0x800(3),0x800", "@800=020001", "@800=010101"},
      {"tr 0x800(2),0(1)", "r1=FFFE @800=0100 @FFFE=AABB", "@800=BBAA"},
      {"tr 0x800(2),0(1)", "r1=FFFE @800=0102 @FFFE=AABB", "pgm=5 @800=0102"},
      {"trt 0x800(3),0x900", "r1=AABBCCDD r2=11223344 @800=000100 @901=7F",
       "r1=AA000801 r2=1122337F cc=1"},
      {"trt 0x800(2),0x900", "@800=0001 @901=7F", "r1=801 r2=7F cc=2"},
      {"trt 0x800(256),0x900", "cc=3", "cc=0"},
  });
}

// The condition code compares the original lengths, 1004 against 3 giving 2. A target one byte
// into a two-byte source is destructive: code 3, nothing moved, yet the address's left byte is
// cleared. At distance 2 the move proceeds.
TEST(Character, MovesLong) {
  expect_cases({
      {"mvcl 2,4", "r2=AA000FFE r3=BB001004 r4=CC000800 r5=44000003 @800=11223344",
       "r2=2002 r3=BB000000 r4=803 r5=44000000 cc=2 @FFE=112233" + std::string(2 * 0x1001, '4')},
      {"mvcl 2,4", "r2=900 r3=2 r4=800 r5=3 @800=112233",
       "r2=902 r3=0 r4=802 r5=1 cc=1 @900=112200"},
      {"mvcl 2,4", "r2=FF000801 r3=2 r4=800 r5=2 @800=1122", "r2=801 cc=3 @800=112200"},
      {"mvcl 2,4", "r2=802 r3=2 r4=800 r5=2 @800=1122 cc=3",
       "r2=804 r3=0 r4=802 r5=0 cc=0 @800=11221122"},
      {"mvcl 2,2", "r2=800 r3=10", "r2=810 r3=0"},
      {"mvcl 2,4", "r2=F00000 r4=F00000 r5=1", "cc=1"},
      // The registers say how far it got.
      {"mvcl 2,4", "r2=FFFE r3=5 r4=800 r5=5 @800=112233",
       "pgm=5 r2=10000 r3=3 r4=802 r5=3 @FFFE=1122"},
      {".insn rr,0x0E00,2,5", "", "pgm=6"},
  });
}

// The shorter operand is extended with the padding 40, and the registers stop at the differing
// byte: 3F against padding leaves r2 at 802 with 2 bytes to go, while the exhausted r4 stays at
// 901.
TEST(Character, ComparesLong) {
  expect_cases({
      {"clcl 2,4", "r2=FF000800 r3=1 r4=FFE r5=40000004 @800=11 @FFE=11404040 cc=3",
       "r2=801 r3=0 r4=1002 r5=40000000 cc=0"},
      {"clcl 2,4", "r2=800 r3=4 r4=900 r5=40000001 @800=11403F40 @900=11",
       "r2=802 r3=2 r4=901 r5=40000000 cc=1"},
      {"clcl 2,4", "r2=1000 r3=2000 r4=4000 r5=2000 @2800=80 @5800=7F",
       "r2=2800 r3=800 r4=5800 r5=800 cc=2"},
      {"clcl 2,4", "r2=FFF00000 r4=F00000 cc=3", "r2=F00000 cc=0"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
