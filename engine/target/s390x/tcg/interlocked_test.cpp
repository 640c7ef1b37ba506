// Interlocked updates: their results and condition codes, and two processors updating one word at
// the same time without losing an update.

#include <gtest/gtest.h>

#include <thread>

#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

// A swap leaves R1 alone and sets condition code 0; a failed comparison loads the operand into R1
// and sets 1. The word forms touch only the low half: CSY compares 5 with the stored 6 and turns
// AAAAAAAA00000005 into AAAAAAAA00000006. TEST AND SET reports the leftmost bit of the old byte,
// so 7F gives 0 and 80 gives 1. The addresses 3002 and 3008 break word and quadword alignment,
// hence pgm=6.
TEST(S390Interlocked, CompareAndSwap) {
  expect_cases({
      {"cs 1,2,0(7)", "r7=3000 r1=AAAAAAAA00000005 r2=BBBBBBBB00000009 @3000=00000005",
       "@3000=00000009 cc=0"},
      {"csy 1,2,0(7)", "r7=3000 r1=AAAAAAAA00000005 @3000=00000006", "r1=AAAAAAAA00000006 cc=1"},
      {"csg 1,2,0(7)", "r7=3000 r1=0102030405060708 r2=1112131415161718 @3000=0102030405060708",
       "@3000=1112131415161718 cc=0"},
      {"csg 1,2,0(7)", "r7=3000 r1=1 @3000=0102030405060708", "r1=0102030405060708 cc=1"},
      {"cds 2,4,0(7)",
       "r7=3000 r2=AAAAAAAA00000001 r3=BBBBBBBB00000002 r4=3 r5=4 @3000=00000001'00000002",
       "@3000=00000003'00000004 cc=0"},
      {"cdsy 2,4,0(7)",
       "r7=3000 r2=AAAAAAAA00000001 r3=BBBBBBBB00000002 @3000=00000001'00000009",
       "r3=BBBBBBBB00000009 cc=1"},
      {"cdsg 2,4,0(7)",
       "r7=3000 r2=1 r3=2 r4=3 r5=4 @3000=0000000000000001'0000000000000002",
       "@3000=0000000000000003'0000000000000004 cc=0"},
      {"cdsg 2,4,0(7)", "r7=3000 r2=1 r3=2 @3000=0000000000000001'0000000000000009",
       "r3=9 cc=1"},
      {"ts 0(7)", "r7=3000 @3000=7F", "@3000=FF cc=0"},
      {"ts 0(7)", "r7=3000 @3000=80", "@3000=FF cc=1"},
      {"cs 1,2,2(7)", "r7=3000", "pgm=6"},
      {"cdsg 2,4,8(7)", "r7=3000", "pgm=6"},
      {".insn rs,0xBB000000,1,4,0(7)", "r7=3000", "pgm=6"},  // CDS 1,4
      // The comparison fails, but the operand must be accessible for a store all the same.
      {"cs 1,2,0x100(0)", "c0=10000000 r1=1 @100=00000002", "pgm=4"},
  });
}

// The signed forms take the condition code from the sign of the sum, or 3 on overflow: 7FFFFFFE +
// 3 = 80000001. The logical forms add 1 for a nonzero sum and 2 for a carry, so FFFFFFFF + 1 gives
// 2 and FFFFFFFFFFFFFFFF + 2 gives 3. Where several instructions run in one case, cc is that of
// the last.
TEST(S390Interlocked, LoadAndUpdate) {
  expect_cases({
      {"laa 1,2,0(7)", "r7=3000 r1=AAAAAAAA00000000 r2=BBBBBBBB00000003 @3000=7FFFFFFE",
       "r1=AAAAAAAA7FFFFFFE @3000=80000001 cc=3"},
      // The sum is stored before the overflow interrupts.
      {"laa 1,2,0(7)", "r7=3000 r2=1 @3000=7FFFFFFF pm=8", "r1=7FFFFFFF @3000=80000000 cc=3 pgm=8"},
      {"laag 1,2,0(7)", "r7=3000 r2=FFFFFFFFFFFFFFFF", "@3000=FFFFFFFFFFFFFFFF cc=1"},
      {"laag 1,2,0(7)", "r7=3000 r2=1 @3000=00000000FFFFFFFF",
       "r1=FFFFFFFF @3000=0000000100000000 cc=2"},
      {"laag 1,2,0(7)", "r7=3000 r2=1 @3000=7FFFFFFFFFFFFFFF",
       "r1=7FFFFFFFFFFFFFFF @3000=8000000000000000 cc=3"},
      {"laal 1,2,0(7)", "r7=3000 r2=1 @3000=FFFFFFFF", "r1=FFFFFFFF @3000=00000000 cc=2"},
      {"laalg 1,2,0(7)", "r7=3000 r2=2 @3000=FFFFFFFFFFFFFFFF",
       "r1=FFFFFFFFFFFFFFFF @3000=0000000000000001 cc=3"},
      {"laalg 1,2,0(7)", "r7=3000 r2=2 @3000=0000000000000001", "r1=1 @3000=0000000000000003 cc=1"},
      {"lan 1,2,0(7); lao 3,2,4(7); lax 4,2,8(7)",
       "r7=3000 r2=0F0F0F0F @3000=FFFF0000'00FF00FF'0F0F0F0F",
       "r1=FFFF0000 r3=00FF00FF r4=0F0F0F0F @3000=0F0F0000'0FFF0FFF'00000000 cc=0"},
      {"lang 1,2,0(7)", "r7=3000 r2=8000000000000000 @3000=8000000000000001",
       "r1=8000000000000001 @3000=8000000000000000 cc=1"},
      {"laog 1,2,0(7); laxg 3,2,8(7)",
       "r7=3000 r2=100000000 @3000=0000000000000001'0000000100000000",
       "r1=1 r3=100000000 @3000=0000000100000001'0000000000000000 cc=0"},
      {"laa 1,2,2(7)", "r7=3000", "pgm=6"},
  });
}

// The parameter list at general register 1 (rounded down to 16) holds the replacement value, then
// the store value, each left-aligned in 16 bytes.
TEST(S390Interlocked, CompareAndSwapAndStore) {
  // The trailing space matters, since each case appends its own settings directly to this text.
  constexpr const char* kList = "r7=3000 @3100=1122334455667788'99AABBCCDDEEFF00 "
                                "@3110=0102030405060708'090A0B0C0D0E0F10 ";
  const std::string list = kList;
  // The low byte of r0 is the function and the next one the store characteristic: 300 compares a
  // word and stores 1 << 3 = 8 bytes, 402 compares a quadword and stores 16. Of the specification
  // cases, 3 is no function, 500 exceeds the largest characteristic, 402 meets an odd R3, and 3204
  // is not on a boundary of 8. The c_str() pointers last only until this call ends.
  expect_cases({
      {"csst 0(7),0x200(7),3", (list + "r0=300 r1=3100 r3=AAAAAAAA00000005 @3000=00000005").c_str(),
       "@3000=11223344 @3200=0102030405060708 cc=0"},
      {"csst 0(7),0x200(7),3", (list + "r0=300 r1=3100 r3=AAAAAAAA00000005 @3000=00000006").c_str(),
       "r3=AAAAAAAA00000006 cc=1"},
      {"csst 0(7),0x200(7),3", (list + "r0=1 r1=310F r3=5 @3000=0000000000000005").c_str(),
       "@3000=1122334455667788 @3200=01 cc=0"},
      {"csst 0(7),0x200(7),2",
       (list + "r0=402 r1=3100 r2=1 r3=2 @3000=0000000000000001'0000000000000002").c_str(),
       "@3000=1122334455667788'99AABBCCDDEEFF00 @3200=0102030405060708'090A0B0C0D0E0F10 cc=0"},
      {"csst 0(7),0x200(7),3", (list + "r0=3 r1=3100").c_str(), "pgm=6"},
      {"csst 0(7),0x200(7),3", (list + "r0=500 r1=3100").c_str(), "pgm=6"},
      {"csst 0(7),0x200(7),3", (list + "r0=402 r1=3100").c_str(), "pgm=6"},
      {"csst 0(7),0x204(7),3", (list + "r0=300 r1=3100").c_str(), "pgm=6"},
  });
}

// No other processor runs here, so the first operand of LOAD PAIR DISJOINT cannot change between
// its two fetches and the result is 0; the LPDG case starts from 3 to show that the code is really
// set.
TEST(S390Interlocked, PairsAndQuadwords) {
  expect_cases({
      {"lpd 2,0(7),8(7)", "r7=3000 r2=AAAAAAAA00000000 @3000=11111111'00000000'22222222",
       "r2=AAAAAAAA11111111 r3=22222222 cc=0"},
      {"lpdg 2,0(7),8(7)", "r7=3000 @3000=1111111111111111'2222222222222222 cc=3",
       "r2=1111111111111111 r3=2222222222222222 cc=0"},
      {".insn ssf,0xC80400000000,0(7),8(7),3", "r7=3000", "pgm=6"},  // LPD 3
      {"lpdg 2,4(7),8(7)", "r7=3000", "pgm=6"},
      {"lpq 2,0(7); stpq 2,0x10(7)", "r7=3000 @3000=0102030405060708'1112131415161718",
       "r2=0102030405060708 r3=1112131415161718 @3010=0102030405060708'1112131415161718"},
      {"lpq 2,8(7)", "r7=3000", "pgm=6"},
      {".insn rxy,0xE3000000008F,3,0(7)", "r7=3000", "pgm=6"},  // LPQ 3
      // The load needs no store access.
      {"lpq 2,0x100(0)", "c0=10000000 @100=01", "r2=0100000000000000"},
      {"stpq 2,0x100(0)", "c0=10000000", "pgm=4"},
  });
}

// Two processors, one on decoded blocks and one on the interpreter, add to one doubleword at the
// same time: by LOAD AND ADD, and by the COMPARE AND SWAP loop that programs write.
TEST(S390Interlocked, UpdatesFromTwoProcessorsAllCount) {
  constexpr uint64_t kRounds = 20000;
  constexpr uint64_t kCounter = 0x3000;
  // Both programs count r1 down, so each processor makes exactly kRounds updates. In the second, a
  // failed CSG has already put the current value into r2, so the retry needs no new load; after a
  // success r2 still holds the old value, and LGR brings it up to date. LA adds 1 without touching
  // the condition code.
  const char* const programs[] = {
      "lghi 3,1; loop: laag 2,3,0(7); brctg 1,loop",
      "lg 2,0(7); next: la 3,1(2); csg 2,3,0(7); jnz next; lgr 2,3; brctg 1,next",
  };
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    TestMachine first({.executor = Executor::kBlocks});
    TestMachine second({.executor = Executor::kInterpreter});
    // Both processors must work on the same storage and keys, or each would count in a counter of
    // its own. This also lets the second run the program that is loaded through the first alone.
    second.env.storage = first.env.storage;
    second.env.storage_keys = first.env.storage_keys;
    first.load(program);
    for (TestMachine* machine : {&first, &second}) {
      machine->env.psw.address = TestMachine::kOrigin;
      machine->env.gpr[1] = kRounds;
      machine->env.gpr[7] = kCounter;
    }
    // Starts as a failure, so the check below passes only if the second run has really ended with
    // kNone.
    ProgramCode second_result = ProgramCode::kOperation;
    std::thread other([&] { second_result = second.run(); });
    EXPECT_EQ(first.run(), ProgramCode::kNone);
    // The thread writes second_result and the shared counter, so both may be read only after the
    // join.
    other.join();
    EXPECT_EQ(second_result, ProgramCode::kNone);
    // Every addition must count, giving 40000; a lost update would leave less.
    EXPECT_EQ(first.get<uint64_t>(kCounter), 2 * kRounds);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
