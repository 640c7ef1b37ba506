#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/storage_keys.h"
#include "engine/target/s390x/tcg/decoder.h"
#include "engine/target/s390x/tcg/instruction_table.h"
#include "engine/target/s390x/tcg/storage_access.h"
#include "engine/target/s390x/testing/instruction_case.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint64_t kDat = uint64_t{1} << (63 - 5);
constexpr uint64_t kProblemState = uint64_t{1} << (63 - 15);

TEST(S390ExecutorTest, WideArithmeticAndStorage) {
  expect_cases({
      {"lghi 1,-5; lghi 2,7; agr 1,2", "", "r1=2 r2=7 cc=2"},
      {"agr 1,2", "r1=7FFFFFFFFFFFFFFF r2=1", "r1=8000000000000000 cc=3"},
      {"agr 1,2", "r1=8000000000000000 r2=8000000000000000", "r1=0 cc=3"},
      {"agr 1,2", "r1=FFFFFFFFFFFFFFFF r2=1", "r1=0 cc=0"},
      // Results whose sign lies beyond the right half.
      {"agr 1,2", "r1=7FFFFFFF00000000 r2=0", "cc=2"},
      {"agr 1,2", "r1=100000000 r2=0", "cc=2"},
      {"agr 1,2", "r1=FFFFFFFF00000000 r2=0", "cc=1"},
      {"agr 1,2", "r1=8000000000000001 r2=FFFFFFFFFFFFFFFF", "r1=8000000000000000 cc=1"},
      {"aghi 1,-1", "r1=0", "r1=FFFFFFFFFFFFFFFF cc=1"},
      {"lg 1,0x3000; stg 1,0x3008", "@3000=0123456789ABCDEF", "r1=0123456789ABCDEF @3008=0123456789ABCDEF"},
      // Across a frame boundary, on the general path.
      {"lg 1,0x3FFC(2); stg 1,0x4FFD", "r2=0 @3FFC=1122334455667788",
       "r1=1122334455667788 @4FFD=1122334455667788"},
      {"la 1,0x123(2,3)", "r2=FFFFFFFF00000000 r3=1", "r1=FFFFFFFF00000124"},
      {"lghi 1,3; loop: brctg 1,loop", "", "r1=0"},
      {"lghi 1,2; loop: aghi 2,1; brctg 1,loop; lgr 3,2", "r2=0", "r1=0 r2=2 r3=2 cc=2"},
  });
}

// Overflow interrupts with the program mask bit; the sum is stored all the same.
TEST(S390ExecutorTest, FixedPointOverflowInterruptsUnderTheMask) {
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine machine(way);
    machine.env.psw.mask |= uint64_t{8} << kPswProgramMaskShift;
    machine.load("lghi 1,1; agr 2,1; lghi 3,9");
    machine.env.gpr[2] = 0x7FFFFFFFFFFFFFFF;
    EXPECT_EQ(machine.run(), ProgramCode::kFixedPointOverflow);
    expect_state(machine, "r2=8000000000000000 r3=0 ilen=4 ia=2004");
  }
}

// The 64-bit counter of BRANCH RELATIVE ON COUNT runs through far more rounds than one budget holds,
// and the block executor's loop shortcuts stop exactly where the interpreter does.
TEST(S390ExecutorTest, CountedLoopsAgreeWithTheInterpreter) {
  struct Loop {
    const char* source;
    uint64_t counter;
  };
  const Loop loops[] = {
      {"loop: brctg 1,loop", 5000},
      {"loop: brctg 1,loop", uint64_t{1} << 32 | 3},
      {"loop: lgr 3,1; brctg 1,loop", 4099},
  };
  for (const Loop& loop : loops) {
    for (const MachineOptions& way : kEveryWay) {
      if (loop.counter > 1'000'000 && way.executor == Executor::kInterpreter) continue;
      SCOPED_TRACE(testing::Message() << loop.source << " " << loop.counter << " " << way);
      TestMachine machine(way);
      machine.load(loop.source);
      machine.env.gpr[1] = loop.counter;
      machine.env.gpr[3] = 77;
      EXPECT_EQ(machine.run(), ProgramCode::kNone);
      EXPECT_EQ(machine.env.gpr[1], 0u);
      if (std::string_view(loop.source).starts_with("loop: lgr")) {
        EXPECT_EQ(machine.env.gpr[3], 1u);
      }
    }
  }
}

// Each exception with its code, its instruction length, and the address the run stops at: the
// instruction itself.
TEST(S390ExecutorTest, ProgramExceptions) {
  struct Case {
    const char* source;
    const char* before;
    ProgramCode code;
    unsigned ilen;
  };
  const Case cases[] = {
      {".long 0xB2FF0000", "", ProgramCode::kOperation, 4},
      {".short 0x0000", "", ProgramCode::kOperation, 2},
      {".byte 0xEC,0,0,0,0,0", "", ProgramCode::kOperation, 6},
      {"lg 1,0(2)", "r2=100000", ProgramCode::kAddressing, 6},
      {"stg 1,0(2)", "r2=FFFFC", ProgramCode::kAddressing, 6},
      {"lpswe 1(2)", "r2=3000", ProgramCode::kSpecification, 4},
      {"lpswe 0(2)", "r2=3000 mask=0001000180000000", ProgramCode::kPrivilegedOperation, 4},
      // Low-address protection covers 0-511 and 4096-4607.
      {"stg 1,0x1F8", "c0=10000000", ProgramCode::kProtection, 6},
      {"stg 1,0x11F8", "c0=10000000", ProgramCode::kProtection, 6},
      // A branch to an odd address fails when the instruction there is fetched.
      {"bcr 15,2", "r2=3001", ProgramCode::kSpecification, 2},
  };
  for (const Case& each : cases) {
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << each.source << " " << way);
      TestMachine machine(way);
      machine.load(each.source);
      set_state(machine, each.before);
      EXPECT_EQ(machine.run(), each.code);
      EXPECT_EQ(machine.env.int_pgm_ilen, each.ilen);
      if (each.code != ProgramCode::kSpecification || each.ilen != 2) {
        EXPECT_EQ(machine.env.psw.address, TestMachine::kOrigin);
      }
    }
  }
}

// Outside the protected ranges, and with the prefix, stores go where they should.
TEST(S390ExecutorTest, PrefixingAndLowAddressProtection) {
  expect_cases({
      {"stg 1,0x200", "c0=10000000 r1=5", "@200=0000000000000005"},
      {"stg 1,0x1200", "c0=10000000 r1=6", "@1200=0000000000000006"},
      // Real 0-8191 and the prefix area trade places.
      {"lg 1,0x100; stg 1,0x108", "px=8000 @8100=AABBCCDDEEFF0011",
       "r1=AABBCCDDEEFF0011 @8108=AABBCCDDEEFF0011"},
      {"lg 1,0x8100", "px=8000 @100=0102030405060708", "r1=0102030405060708"},
  });
}

// The block executor sees a store into the block that is running, and into a block that it has
// run before.
TEST(S390ExecutorTest, StoresIntoCodeAreSeen) {
  expect_cases({
      // The STG replaces the LGHI 2,1 behind it with LGHI 2,2 (and a LGHI 3,0).
      {"lg 1,new; stg 1,patch; patch: lghi 2,1; lghi 3,9; svc 0; .align 8; new: lghi 2,2; lghi 3,0",
       "", "r2=2 r3=0 r1=A7290002A7390000 @200C=A7290002A7390000"},
  });
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine machine(way);
    machine.load("lghi 2,1");
    EXPECT_EQ(machine.run(), ProgramCode::kNone);
    machine.write_hex(TestMachine::kOrigin, "A7290007");  // lghi 2,7
    machine.env.psw.address = TestMachine::kOrigin;
    EXPECT_EQ(machine.run(), ProgramCode::kNone);
    EXPECT_EQ(machine.env.gpr[2], 7u);
  }
}

// Every row's format gives its opcode's length, names are unique, and the decoder finds each row
// from its own opcode.
TEST(S390ExecutorTest, RowsAgreeWithTheirOpcodes) {
  const std::map<Format, unsigned> lengths = {
      {Format::kE, 2},    {Format::kI, 2},    {Format::kRR, 2},    {Format::kRRE, 4},
      {Format::kRRF, 4},  {Format::kRRD, 4},  {Format::kRRS, 6},   {Format::kRX, 4},
      {Format::kRXE, 6},  {Format::kRXF, 6},  {Format::kRXY, 6},   {Format::kRS, 4},
      {Format::kRSY, 6},  {Format::kRSL, 6},  {Format::kRSI, 4},   {Format::kRI, 4},
      {Format::kRIL, 6},  {Format::kRIEa, 6}, {Format::kRIEb, 6},  {Format::kRIEc, 6},
      {Format::kRIEd, 6}, {Format::kRIEf, 6}, {Format::kRIS, 6},   {Format::kS, 4},
      {Format::kSI, 4},   {Format::kSIY, 6},  {Format::kSIL, 6},   {Format::kSS, 6},
      {Format::kSSE, 6},  {Format::kSSF, 6},
  };
  std::map<std::string, uint16_t> names;
  for (const InstructionRow& row : all_rows()) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(lengths.contains(row.format));
    EXPECT_EQ(instruction_length(row.opcode >> 8), lengths.at(row.format));
    EXPECT_TRUE(names.emplace(row.name, row.opcode).second) << "also " << names[row.name];
    // The opcode's text, with every other bit zero, decodes to the row.
    const unsigned length = instruction_length(row.opcode >> 8);
    uint64_t text = uint64_t{row.opcode} >> 8 << 56;
    const uint64_t second = row.opcode & 0xFF;
    if (length >= 4 && opcode_of(text | second << 48) == row.opcode) {
      text |= second << 48;
    } else if (opcode_of(text | (second & 0xF) << 48) == row.opcode) {
      text |= (second & 0xF) << 48;
    } else {
      text |= second << 16;
    }
    EXPECT_EQ(opcode_of(text), row.opcode);
  }
}

// A segment table and a page table that map the first 32 pages to themselves, but for three.
class S390DatTest : public testing::Test {
 protected:
  static constexpr uint64_t kSegmentTable = 0x10000;
  static constexpr uint64_t kPageTable = 0x11000;
  static constexpr uint64_t kSegmentInvalid = uint64_t{1} << (63 - 58);
  static constexpr uint64_t kPageInvalid = uint64_t{1} << (63 - 53);
  static constexpr uint64_t kPageProtected = uint64_t{1} << (63 - 54);

  static void build(TestMachine& machine) {
    machine.set<uint64_t>(kSegmentTable, kPageTable);
    for (uint64_t segment = 1; segment < 512; ++segment) {
      machine.set<uint64_t>(kSegmentTable + 8 * segment, kSegmentInvalid);
    }
    for (uint64_t page = 0; page < 0x20; ++page) {
      machine.set<uint64_t>(kPageTable + 8 * page, page << 12);
    }
    for (uint64_t page = 0x20; page < 0x100; ++page) {
      machine.set<uint64_t>(kPageTable + 8 * page, kPageInvalid);
    }
    machine.set<uint64_t>(kPageTable + 8 * 5, 0x30000);                 // page 5 lies in frame 0x30
    machine.set<uint64_t>(kPageTable + 8 * 6, kPageInvalid);            // page 6 is missing
    machine.set<uint64_t>(kPageTable + 8 * 7, 0x7000 | kPageProtected);  // page 7 is read-only
    machine.env.cregs[1] = kSegmentTable;  // a segment-table designation of one table
    ASSERT_EQ(machine.set_mask(TestMachine::kInitialMask | kDat), ProgramCode::kNone);
  }
};

TEST_F(S390DatTest, TranslatesAndReportsEachFault) {
  struct Case {
    const char* source;
    ProgramCode code;
    uint64_t teid;
  };
  const Case cases[] = {
      {"lg 1,0x5008; stg 1,0x5010", ProgramCode::kNone, 0},
      {"lg 1,0x6000", ProgramCode::kPageTranslation, 0x6000},
      {"lg 1,0x7000; stg 1,0x7008", ProgramCode::kProtection, 0x7004},
      {"lg 1,0x21000", ProgramCode::kPageTranslation, 0x21000},
      {"lg 1,0(2)", ProgramCode::kSegmentTranslation, 0x100000},
      {"lg 1,0(3)", kAsceTypeException, 0x80000000},
  };
  for (const Case& each : cases) {
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << each.source << " " << way);
      TestMachine machine(way);
      machine.load(each.source);
      build(machine);
      machine.set<uint64_t>(0x30008, 0x1122334455667788);
      machine.env.gpr[2] = 0x100000;
      machine.env.gpr[3] = 0x80000000;
      EXPECT_EQ(machine.run(), each.code);
      if (each.code == ProgramCode::kNone) {
        EXPECT_EQ(machine.get<uint64_t>(0x30010), 0x1122334455667788u);
      } else {
        EXPECT_EQ(machine.env.translation_exception_id, each.teid);
      }
    }
  }
}

// An instruction fetch translates too: a branch into a missing page stops there, nullified.
TEST_F(S390DatTest, InstructionFetchTranslates) {
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine machine(way);
    machine.load("bcr 15,2");
    build(machine);
    machine.env.gpr[2] = 0x6000;
    EXPECT_EQ(machine.run(), ProgramCode::kPageTranslation);
    EXPECT_EQ(machine.env.psw.address, 0x6000u);
    EXPECT_EQ(machine.env.translation_exception_id, 0x6000u);
  }
}

// Problem state: the key-9 program may read a frame with key 0 that is not fetch-protected, but
// not store into it.
TEST(S390ExecutorTest, KeyControlledProtection) {
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine machine(way);
    machine.load("lg 1,0x3000; stg 1,0x4000; stg 1,0x3000");
    s390_set_key(machine.env, 0x2000, 0x90);
    s390_set_key(machine.env, 0x4000, 0x90);
    ASSERT_EQ(machine.set_mask(TestMachine::kInitialMask | kProblemState |
                               uint64_t{9} << kPswKeyShift),
              ProgramCode::kNone);
    EXPECT_EQ(machine.run(), ProgramCode::kProtection);
    EXPECT_EQ(machine.env.psw.address, TestMachine::kOrigin + 12);
    EXPECT_EQ(s390_get_key(machine.env, 0x4000) & (kKeyReference | kKeyChange),
              kKeyReference | kKeyChange);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// Two spaces that differ in one page: page 5 of the primary space lies in frame 0x30, of the
// secondary space in frame 0x40; everything else maps to itself in both.
class S390SpacesTest : public testing::Test {
 protected:
  static constexpr uint64_t kPrimaryTables = 0x10000;    // segment table, page table at +0x1000
  static constexpr uint64_t kSecondaryTables = 0x20000;
  static constexpr uint64_t kSegmentInvalid = uint64_t{1} << (63 - 58);

  static void build(TestMachine& machine, uint64_t tables, uint64_t frame_of_page_5) {
    machine.set<uint64_t>(tables, tables + 0x1000);
    for (uint64_t segment = 1; segment < 512; ++segment) {
      machine.set<uint64_t>(tables + 8 * segment, kSegmentInvalid);
    }
    for (uint64_t page = 0; page < 0x100; ++page) {
      machine.set<uint64_t>(tables + 0x1000 + 8 * page, page == 5 ? frame_of_page_5 : page << 12);
    }
  }

  static ProgramCode run(TestMachine& machine, uint64_t space) {
    build(machine, kPrimaryTables, 0x30000);
    build(machine, kSecondaryTables, 0x40000);
    machine.env.cregs[1] = kPrimaryTables;
    machine.env.cregs[7] = kSecondaryTables;
    machine.set<uint64_t>(0x30000, 0x1111);
    machine.set<uint64_t>(0x40000, 0x2222);
    EXPECT_EQ(machine.set_mask(TestMachine::kInitialMask | kDat | space << 46), ProgramCode::kNone);
    return machine.run();
  }
};

// In the access-register mode ALET 0 names the primary space and 1 the secondary one, each by the
// access register of the operand's base; instructions still come from the primary space.
TEST_F(S390SpacesTest, AccessRegistersChooseTheSpaceOfEachOperand) {
  struct Case {
    uint32_t alet2;
    uint32_t alet3;
    ProgramCode code;
    uint64_t r1;
    uint64_t stored;  // at 0x5008 of the space of register 3
  };
  const Case cases[] = {
      {0, 1, ProgramCode::kNone, 0x1111, 0x1111},
      {1, 0, ProgramCode::kNone, 0x2222, 0x2222},
      {1, 1, ProgramCode::kNone, 0x2222, 0x2222},
      {2, 0, kAlenTranslation, 0, 0},
      {0x80000000, 0, kAletSpecification, 0, 0},
  };
  for (const Case& each : cases) {
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << each.alet2 << " " << each.alet3 << " " << way);
      TestMachine machine(way);
      machine.load("lg 1,0(2); stg 1,8(3)");
      machine.env.gpr[2] = 0x5000;
      machine.env.gpr[3] = 0x5000;
      machine.env.aregs[2] = each.alet2;
      machine.env.aregs[3] = each.alet3;
      EXPECT_EQ(run(machine, 1), each.code);
      EXPECT_EQ(machine.env.gpr[1], each.r1);
      if (each.code == ProgramCode::kNone) {
        EXPECT_EQ(machine.get<uint64_t>(each.alet3 == 0 ? 0x30008 : 0x40008), each.stored);
      } else {
        EXPECT_EQ(machine.env.psw.address, TestMachine::kOrigin) << "nullified";
      }
    }
  }
}

// The same program in the access-register mode on every executor, over each choice of ALET 0 or 1
// for the base registers of an RX, an RXY and an SS operand, the register operands of MOVE LONG and
// the subject of an EXECUTE, in a loop whose blocks are entered again.
TEST_F(S390SpacesTest, EveryExecutorTakesTheSpaceOfEachOperandFromItsAccessRegister) {
  constexpr std::string_view kProgram = R"(
        lghi 6,3
  loop: lg 1,0(2)
        ag 1,8(3)
        stg 1,16(3)
        mvc 24(8,3),0(2)
        lgr 4,10
        lghi 5,8
        lgr 8,11
        lghi 9,8
        mvcl 4,8
        exrl 0,subject
        brctg 6,loop
        svc 0
  subject: lg 7,8(12)
  )";
  // Each space's page 5 holds its own values at 0 and 8.
  const uint64_t at_0[] = {0x1111, 0x2222};
  const uint64_t at_8[] = {0x10, 0x20};
  const uint64_t frame[] = {0x30000, 0x40000};
  for (unsigned alets = 0; alets < 32; ++alets) {
    const auto alet = [&](unsigned which) { return alets >> which & 1; };
    const unsigned a2 = alet(0), a3 = alet(1), a4 = alet(2), a8 = alet(3), a12 = alet(4);
    std::unique_ptr<TestMachine> reference;
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << "ALETs " << a2 << a3 << a4 << a8 << a12 << " " << way);
      auto owned = std::make_unique<TestMachine>(way);
      TestMachine& machine = *owned;
      machine.load(kProgram);
      machine.env.gpr[2] = machine.env.gpr[3] = machine.env.gpr[12] = 0x5000;
      machine.env.gpr[10] = 0x5100;
      machine.env.gpr[11] = 0x5000;
      machine.env.aregs[2] = a2;
      machine.env.aregs[3] = a3;
      machine.env.aregs[4] = machine.env.aregs[10] = a4;
      machine.env.aregs[8] = machine.env.aregs[11] = a8;
      machine.env.aregs[12] = a12;
      for (unsigned space = 0; space < 2; ++space) {
        machine.set<uint64_t>(frame[space] + 8, at_8[space]);
      }
      ASSERT_EQ(run(machine, 1), ProgramCode::kNone) << std::hex << machine.env.psw.address;
      EXPECT_EQ(machine.env.gpr[1], at_0[a2] + at_8[a3]);
      EXPECT_EQ(machine.env.gpr[7], at_8[a12]);
      EXPECT_EQ(machine.get<uint64_t>(frame[a3] + 16), at_0[a2] + at_8[a3]);
      EXPECT_EQ(machine.get<uint64_t>(frame[a3] + 24), at_0[a2]);
      EXPECT_EQ(machine.get<uint64_t>(frame[a4] + 0x100), at_0[a8]);
      if (reference == nullptr) {
        reference = std::move(owned);
        continue;
      }
      EXPECT_EQ(machine.env.gpr, reference->env.gpr);
      EXPECT_TRUE(std::ranges::equal(machine.env.storage, reference->env.storage));
    }
  }
}

// The secondary-space mode takes operands from the secondary space, the home-space mode everything
// from the home space (here the primary tables again).
TEST_F(S390SpacesTest, SecondaryAndHomeSpaceModes) {
  for (const MachineOptions& way : kEveryWay) {
    SCOPED_TRACE(testing::Message() << way);
    TestMachine secondary(way);
    secondary.load("lg 1,0x5000");
    EXPECT_EQ(run(secondary, 2), ProgramCode::kNone);
    EXPECT_EQ(secondary.env.gpr[1], 0x2222u);

    TestMachine home(way);
    home.load("lg 1,0x5000");
    home.env.cregs[13] = kPrimaryTables;
    EXPECT_EQ(run(home, 3), ProgramCode::kNone);
    EXPECT_EQ(home.env.gpr[1], 0x1111u);
  }
}

}  // namespace
}  // namespace tormel::engine::s390x

namespace tormel::engine::s390x {
namespace {

// The same mapping reached from region tables of each level above the segment table: the region
// first table's entry 0 leads to a region second table, whose entry 0 leads to a region third
// table, whose entry 0 leads to the segment table of S390DatTest. Every other entry is invalid.
class S390RegionTest : public S390DatTest {
 protected:
  static constexpr uint64_t kRegionThird = 0x12000;
  static constexpr uint64_t kRegionSecond = 0x13000;
  static constexpr uint64_t kRegionFirst = 0x14000;
  static constexpr uint64_t kEntryInvalid = uint64_t{1} << (63 - 58);

  // Tables of 512 entries whose type is `type` (3 region first ... 1 region third), which their
  // entries carry.
  static void region_table(TestMachine& machine, uint64_t table, uint64_t next, unsigned type) {
    machine.set<uint64_t>(table, next | type << 2);
    for (uint64_t entry = 1; entry < 512; ++entry) {
      machine.set<uint64_t>(table + 8 * entry, kEntryInvalid | type << 2);
    }
  }

  static void build_regions(TestMachine& machine) {
    build(machine);
    region_table(machine, kRegionThird, kSegmentTable, 1);
    region_table(machine, kRegionSecond, kRegionThird, 2);
    region_table(machine, kRegionFirst, kRegionSecond, 3);
  }
};

TEST_F(S390RegionTest, EachLevelTranslatesAndReportsItsOwnException) {
  struct Case {
    uint64_t asce;
    uint64_t address;
    ProgramCode code;
  };
  const Case cases[] = {
      {kRegionThird | 1 << 2, 0x5008, ProgramCode::kNone},
      {kRegionSecond | 2 << 2, 0x5008, ProgramCode::kNone},
      {kRegionFirst | 3 << 2, 0x5008, ProgramCode::kNone},
      {kRegionThird | 1 << 2, uint64_t{1} << 31, kRegionThirdTranslation},
      {kRegionSecond | 2 << 2, uint64_t{1} << 42, kRegionSecondTranslation},
      {kRegionFirst | 3 << 2, uint64_t{1} << 53, kRegionFirstTranslation},
      // Beyond the table's length: the first table of 512 entries has no entry 512.
      {kRegionFirst | 3 << 2, uint64_t{1} << 62, kRegionFirstTranslation},
      // Beyond what the designation's type can reach.
      {kRegionThird | 1 << 2, uint64_t{1} << 42, kAsceTypeException},
      {kRegionSecond | 2 << 2, uint64_t{1} << 53, kAsceTypeException},
  };
  for (const Case& each : cases) {
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << std::hex << each.asce << " " << each.address << " " << way);
      TestMachine machine(way);
      machine.load("lg 1,0(2)");
      build_regions(machine);
      machine.env.cregs[1] = each.asce;
      machine.set<uint64_t>(0x30008, 0x1122334455667788);
      machine.env.gpr[2] = each.address;
      EXPECT_EQ(machine.run(), each.code);
      if (each.code == ProgramCode::kNone) {
        EXPECT_EQ(machine.env.gpr[1], 0x1122334455667788u);
      } else {
        EXPECT_EQ(machine.env.translation_exception_id, each.address);
        EXPECT_EQ(machine.env.psw.address, TestMachine::kOrigin) << "nullified";
      }
    }
  }
}

// A segment-table entry with the large-frame bit maps a 1 MiB frame, but only with EDAT-1 on in
// CR0; without it the entry is a translation-specification exception.
TEST_F(S390DatTest, AnEdat1FrameMapsAWholeMegabyte) {
  constexpr uint64_t kLargeFrame = uint64_t{1} << (63 - 53);
  constexpr uint64_t kCr0Edat = uint64_t{1} << (63 - 40);
  for (const bool edat : {true, false}) {
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << edat << " " << way);
      TestMachine machine({.executor = way.executor, .fast_paths = way.fast_paths,
                           .storage_size = 4 << 20});
      machine.load("lg 1,0(2); lg 3,0(4)");
      build(machine);
      machine.set<uint64_t>(kSegmentTable + 8, 0x300000 | kLargeFrame);
      if (edat) machine.env.cregs[0] |= kCr0Edat;
      machine.set<uint64_t>(0x300008, 0x0102030405060708);
      machine.set<uint64_t>(0x3FFFF8, 0x1112131415161718);
      machine.env.gpr[2] = 0x100008;
      machine.env.gpr[4] = 0x1FFFF8;
      if (!edat) {
        EXPECT_EQ(machine.run(), ProgramCode::kTranslationSpecification);
        continue;
      }
      EXPECT_EQ(machine.run(), ProgramCode::kNone);
      EXPECT_EQ(machine.env.gpr[1], 0x0102030405060708u);
      EXPECT_EQ(machine.env.gpr[3], 0x1112131415161718u);
    }
  }
}

}  // namespace
}  // namespace tormel::engine::s390x
