#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

TEST(Branch, FollowsTheMaskForEveryConditionCode) {
  TestMachine machine;
  for (unsigned mask = 0; mask < 16; ++mask) {
    for (unsigned code = 0; code < 4; ++code) {
      // BC mask,0x206; SVC 1; SVC 0
      machine.load(from_hex(fmt::format("47{:X}0 0206 0A01", mask)));
      machine.env.cc.set(code);
      machine.run();
      EXPECT_EQ(machine.env.int_svc_code == 0, (mask & (8 >> code)) != 0) << mask << " " << code;
    }
  }
}

TEST(Branch, Links) {
  expect_cases({
      {"spm 2; balr 1,0", "r2=2A000000", "r1=6A000204 cc=2"},
      {"bal 1,0(1); svc 1", "r1=FF000206 cc=3", "r1=B0000204 ia=206"},
      {"balr 1,1; svc 1", "r1=204", "r1=40000202 ia=204"},
      {"basr 1,0; bas 2,0x208; svc 1", "cc=3", "r1=202 r2=206 ia=208"},
      {"bcr 15,0", "r0=800", "ia=202"},
      {"br 1", "r1=801", "pgm=6 ia=801 ilen=2"},
      {"br 1", "r1=F00000", "pgm=5 ia=F00000 ilen=2"},
      // Only the second half of the instruction is missing.
      {"br 1", "r1=FFFE @FFFE=4700", "pgm=5 ia=FFFE ilen=2"},
      {"br 1", "r1=FFFE @FFFE=0A00", "ia=FFFE"},
  });
}

TEST(Branch, Counts) {
  expect_cases({
      {"bctr 1,0", "", "r1=FFFFFFFF"},
      {"bctr 1,1; svc 1", "r1=204", "r1=203 ia=204"},
      {"loop: la 2,3(2); bct 1,loop", "r1=5", "r1=0 r2=F"},
      // The base register moves, so the branch leads to the start of its block only once.
      {"ar 3,4; lr 4,5; bct 1,0x200(3); svc 1", "r1=9 r5=A", "r1=7 r3=A r4=A cc=2 ia=20A"},
      {"loop: la 2,1(2); bxle 1,4,loop", "r4=4 r5=C", "r1=10 r2=4"},
      {"loop: la 2,1(2); bxh 1,3,loop", "r1=3 r3=FFFFFFFF", "r1=FFFFFFFF r2=4"},
      // The limit is read before the index, which is the same register, changes.
      {"bxh 5,4,0x206; svc 1", "r4=1 r5=7", "r5=8 ia=206"},
      {"bxh 1,2,0x206; svc 1", "r1=7FFFFFFF r2=1", "r1=80000000 ia=204"},
  });
}

TEST(Branch, ExecutesItsTarget) {
  expect_cases({
      {"ex 1,t; svc 0; t: mvc 0x800(1),0x810", "r1=FF02 @810=11223344", "@800=11223300"},
      {"ex 0,t; svc 0; t: lr 1,2", "r0=FF r2=5", "r1=5 @206=1812"},
      {"ex 0,t; svc 0; t: balr 1,0", "", "r1=80000204"},
      {"ex 1,t; svc 1; t: bc 0,0x20A", "r1=F0", "ia=20A"},
      {"ex 0,t; svc 0; t: ex 0,0x800", "", "pgm=3 ia=200 ilen=4"},
      {"ex 0,0x801", "", "pgm=6 ilen=4"},
      {"ex 0,0x800", "", "pgm=1 ia=200 ilen=4"},
      {"ex 0,0(1)", "r1=F00000", "pgm=5 ia=200 ilen=4"},
      {"ex 0,t; svc 0; t: ptlb", "psw=00010000'00000200", "pgm=2 ia=200"},
      // The modifier reaches the secondary opcode: CONCS becomes DISCS.
      {"ex 1,t; svc 0; t: concs 0", "r1=1", "cc=3"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
