#include "engine/target/s370x/tcg/block_executor.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/target/s370x/cpu_dump.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/random_instruction.h"
#include "test/support/heap.h"

namespace tormel::engine::s370x {
namespace {

TEST(BlockExecutor, CountsEveryInstructionBegun) {
  const std::pair<const char*, uint64_t> kCases[] = {
      {"loop: ar 2,3; bct 1,loop", 10'001},
      {"basr 12,0; loop: ar 2,3; bct 1,0(12)", 10'002},
      {"basr 12,0; loop: la 12,8(12); bct 1,0(12); .fill 7,2,0x0A00", 4},
      {"loop: ar 2,3; brct 1,loop", 10'001},
      {"loop: ar 2,3; bctr 1,0; ltr 1,1; bnz loop", 20'001},
      {"loop: bal 14,sub; bct 1,loop; svc 0; sub: br 14", 15'001},
      {"loop: xi switch+1,0xF0; switch: bc 0,next; lr 2,2; next: bct 1,loop", 17'501},
      {"ex 0,t; svc 0; t: lr 1,1", 2},
      {"lr 2,2; dr 2,0; lr 2,2", 2},
      {"lr 2,2; b 1", 2},
      {".fill 3000,2,0x1822", 3001},
      {"loop: bct 1,loop", 5'001},
      {"basr 12,0; bct 1,0(12)", 5'002},
      {"loop: brct 1,loop", 5'001},
      {"basr 1,0; bct 1,0(1)", 3},
  };
  for (const auto& [source, count] : kCases) {
    for (const MachineOptions& way : kEveryWay) {
      TestMachine machine(way);
      machine.env.gpr[1] = 5000;
      machine.run(source);
      EXPECT_EQ(machine.cpu.executed_instructions(), count) << source << " on " << way;
    }
  }
}

// A loop of one BRANCH ON COUNT runs many rounds in one step; wherever the executor returns, the
// state is that of the interpreter after as many instructions.
TEST(BlockExecutor, ALoopOfOneBranchOnCountStopsWhereItsRoundsWould) {
  const char* const kLoops[] = {"loop: bct 1,loop", "basr 12,0; loop: bct 1,0(12)",
                                "loop: brct 1,loop"};
  for (const char* source : kLoops) {
    for (const uint32_t counter : {1u, 2u, 2047u, 2048u, 2049u, 2050u, 4098u, 9000u}) {
      SCOPED_TRACE(fmt::format("{} with r1={}", source, counter));
      TestMachine blocks({.executor = Executor::kBlocks});
      TestMachine reference({.executor = Executor::kInterpreter});
      for (TestMachine* machine : {&blocks, &reference}) {
        machine->load(source);
        machine->env.gpr[1] = counter;
      }
      for (int run = 0; run < 10 && blocks.env.gpr[1] != 0; ++run) {
        const uint64_t begun = blocks.cpu.executed_instructions();
        blocks.cpu.run_instructions();
        // A run from the loop ends at the first round that overdraws its budget, unless the loop
        // ends first.
        if (run > 0 && blocks.env.gpr[1] != 0) {
          ASSERT_EQ(blocks.cpu.executed_instructions() - begun, BlockExecutor::kBudget + 1);
        }
        while (reference.cpu.executed_instructions() < blocks.cpu.executed_instructions()) {
          reference.cpu.run_instructions();
        }
        ASSERT_EQ(reference.cpu.executed_instructions(), blocks.cpu.executed_instructions());
        ASSERT_EQ(blocks.env.gpr[1], reference.env.gpr[1]) << "after run " << run;
        ASSERT_EQ(blocks.env.psw.address, reference.env.psw.address) << "after run " << run;
      }
      EXPECT_EQ(blocks.env.gpr[1], 0u);
      // A base that changes between runs is seen.
      if (blocks.env.gpr[1] == 0 && std::string_view(source).starts_with("basr")) {
        blocks.load(source);
        blocks.env.gpr[1] = 5000;
        blocks.cpu.run_instructions();
        // Now it leads to the SUPERVISOR CALL behind it.
        blocks.env.gpr[12] += 4;
        const uint32_t before = blocks.env.gpr[1];
        blocks.cpu.run_instructions();
        EXPECT_EQ(blocks.env.gpr[1], before - 1);
      }
    }
  }
}

// A few thousand of these would keep the processor from interruptions and requests for seconds.
TEST(BlockExecutor, ReturnsAfterAnInstructionThatMayRunLong) {
  for (const char* instruction : {"mvcl", "clcl"}) {
    TestMachine machine;
    machine.load(fmt::format("loop: lm 2,5,0x800; {} 2,4; b loop", instruction));
    set_state(machine, "@800=00001000'00010000'00080000'00010000");
    for (int run = 0; run < 10; ++run) machine.cpu.run_instructions();
    EXPECT_LE(machine.cpu.executed_instructions(), 30u) << instruction;
  }
}

TEST(BlockExecutor, SeesEveryKindOfStoreIntoTheRunningBlock) {
  // Each turns the displacement of the LOAD ADDRESS at `t` from 1 into what R1 shows.
  const std::string alias = "c0=800000 c1=2000 @2000=10002100 r2=1000 psw=04080000'00000200";
  expect_cases({
      {"mvi t+3,7; t: la 1,1", "", "r1=7 @207=07"},
      {"ts t+3; t: la 1,1", "", "r1=FF @207=FF"},
      {"stctl 5,5,t; t: la 1,1", "c5=41100007", "r1=7 @207=07"},
      {"stm 2,3,t-4; t: la 1,1", "r3=41100007", "r1=7 @200=00000000'41100007"},
      {"mvc t(4),0x800; t: la 1,1", "@800=41100007", "r1=7 @209=07"},
      {"xc t+2(2),t+2; t: la 1,1", "r1=5", "r1=0 @209=00"},
      {"mvhhi t+2,7; t: la 1,1", "", "r1=7 @209=07"},
      {"mvcl 2,4; t: la 1,1", "r2=205 r3=1 r5=07000000", "r1=7 r2=206 r3=0 cc=2 @205=07"},
      {"ex 0,s; t: la 1,1; svc 0; s: mvi t+3,7", "", "r1=7 @207=07"},
      {"mvi t+3(2),7; t: la 1,1", alias, "r1=7 @207=07"},
      // An instruction that has already run, in a block that loops.
      {"t: la 1,1(1); stc 2,t+3; bct 2,t", "r2=4", "r1=A r2=0"},
      // What was no instruction becomes one, and the reverse.
      {"mvi t,0x41; t: .long 0x00100007", "", "r1=7 @204=41"},
      {"mvi t,0; t: la 1,1", "", "pgm=1 ia=204 ilen=2 @204=00"},
  });
}

TEST(CodeSnapshot, WatchesExactlyItsBytesUpToTheEndOfStorage) {
  alignas(kPageSize) uint8_t page[kPageSize] = {};
  for (size_t start = kPageSize - 40; start < kPageSize; start += 2) {
    for (size_t end = start; end <= kPageSize; end += 2) {
      const CodeSnapshot snapshot({page + start, page + end});
      for (size_t changed = kPageSize - 48; changed < kPageSize; ++changed) {
        page[changed] = 1;
        ASSERT_EQ(snapshot.unchanged(), changed < start || changed >= end) << start << "-" << end;
        page[changed] = 0;
      }
    }
  }
}

TEST(BlockExecutor, MarksAnInstructionThatKeepsChanging) {
  TestMachine machine;
  machine.load("la 1,1; bc 0,0x20A; svc 1");
  const BlockExecutor& blocks = machine.cpu.blocks();
  const auto run_with_mask = [&](uint8_t mask) {
    machine.set<uint8_t>(0x205, mask);
    machine.env.psw.address = TestMachine::kOrigin;
    machine.run();
    EXPECT_EQ(machine.env.int_svc_code, mask == 0 ? 1 : 0);
  };
  run_with_mask(0x00);
  run_with_mask(0xF0);
  EXPECT_FALSE(blocks.modified_code().s370_smc_marked(0x204));
  run_with_mask(0x00);
  EXPECT_TRUE(blocks.modified_code().s370_smc_marked(0x204));
  EXPECT_FALSE(blocks.modified_code().s370_smc_marked(0x200));

  const uint64_t translations = blocks.counters().translations;
  for (const uint8_t mask : {0xF0, 0x00, 0xF0}) run_with_mask(mask);
  EXPECT_EQ(blocks.counters().translations, translations);
  EXPECT_EQ(blocks.counters().stale_blocks, 2u);
}

TEST(BlockExecutor, SeesAnOverlayOfALoopThatIsRunning) {
  TestMachine machine;
  machine.load("loop: lr 2,2; lr 3,3; bct 1,loop");
  machine.cpu.run_instructions();
  machine.write_hex(TestMachine::kOrigin, "41400009 0A05 0700");  // as the channel would
  machine.run();
  expect_state(machine, "r4=9 ia=204");
}

TEST(BlockExecutor, ChecksMappingsOnceForEachDatGeneration) {
  TestMachine machine;
  // Four blocks: a conditional branch does not end one.
  machine.load("loop: bal 14,sub; bct 1,loop; b out; out: svc 0; sub: br 14");
  const auto run = [&machine] {
    set_state(machine, "r1=1000 psw=200");
    machine.run();
    return machine.cpu.blocks().counters();
  };
  EXPECT_EQ(run().mapping_checks, 4u);
  EXPECT_EQ(run().mapping_checks, 4u);
  s370_dat_generation_bump(machine.env);
  EXPECT_EQ(run().mapping_checks, 8u);
  EXPECT_EQ(run().translations, 4u);
}

TEST(BlockExecutor, FollowsTheMappingOfChainedBlocks) {
  // Virtual page 1 is real 0x5000 or 0x6000; the page table lies in page 0.
  const std::string tables =
      "c0=800000 c1=2000 @2000=10000800 @802=0050 @5000=41101001'07FE @6000=41101100'07FE "
      "r2=1000 r3=3 psw=04080000'00000200";
  expect_cases({
      {"call: basr 14,2; bct 3,call; mvi 0x803,0x60; ptlb; la 3,2; bct 4,call", tables + " r4=2",
       "r1=203 r3=2 r4=0 r14=202 @803=60"},
      {"call: basr 14,2; bct 3,call; oi 0x803,8; ptlb; b call", tables,
       "r1=3 r3=0 r14=202 cc=1 pgm=11 ia=1000 @803=58"},
  });
}

TEST(BlockExecutor, SurvivesRunningOutOfRoomForBlocks) {
  constexpr uint32_t kInstructions = 700'000;
  TestMachine machine({.storage_size = 2 << 20});
  machine.load(fmt::format(".fill {},2,0x1A23; bctr 1,4", kInstructions));
  set_state(machine, "r1=2 r3=1 r4=200");
  machine.run();
  EXPECT_EQ(machine.env.gpr[2], 2 * kInstructions);
}

// Most processors of a machine with many run little or never: what they hold grows with use.
TEST(BlockExecutor, AProcessorThatNeverRanHoldsNothingBig) {
  const size_t before = test::HeapBytesInUse();
  const auto cpu = std::make_unique<S370Cpu>();
  EXPECT_LT(test::HeapBytesInUse() - before, 32u * 1024);
}

// Thousands of blocks of their own, while the jump cache and the records of blocks grow many times.
TEST(BlockExecutor, ACacheThatGrewKeepsItsBlocksAndSeesChangesAndPurges) {
  constexpr uint32_t kBlocks = 3000;
  constexpr uint32_t kBlockBytes = 6;
  std::string source;
  for (uint32_t i = 0; i < kBlocks; ++i)
    source += fmt::format("b{}: ar 2,3; brc 15,b{}; ", i, i + 1);
  source += fmt::format("b{}: svc 0", kBlocks);
  TestMachine machine;
  machine.load(source);
  const auto run = [&machine](uint32_t sum) {
    set_state(machine, "r2=0 r3=1 r4=100 psw=200");
    machine.run();
    EXPECT_EQ(machine.env.gpr[2], sum);
    return machine.cpu.blocks().counters();
  };
  const auto first = run(kBlocks);
  EXPECT_GE(first.translations, kBlocks);
  EXPECT_EQ(run(kBlocks).translations, first.translations);

  // AR 2,4 in the first block and in the last.
  machine.write_hex(TestMachine::kOrigin, "1A24");
  machine.write_hex(TestMachine::kOrigin + (kBlocks - 1) * kBlockBytes, "1A24");
  const auto changed = run(kBlocks - 2 + 2 * 0x100);
  EXPECT_EQ(changed.translations, first.translations + 2);
  EXPECT_EQ(changed.stale_blocks, first.stale_blocks + 2);

  s370_dat_generation_bump(machine.env);
  const auto purged = run(kBlocks - 2 + 2 * 0x100);
  EXPECT_EQ(purged.translations, changed.translations);
  // Each block once, as in the first run.
  EXPECT_EQ(purged.mapping_checks, changed.mapping_checks + first.mapping_checks);
}

// Random instructions whose operands lie in and around the program itself, so that they overwrite
// it, branch into the middle of instructions and cause every kind of exception.
class RandomProgram {
 public:
  static constexpr uint32_t kStart = 0x1700;  // the code crosses from one storage key to the next
  static constexpr uint32_t kLength = 0x200;
  static constexpr uint32_t kStorageSize = 0x4000;

  explicit RandomProgram(unsigned seed) : random_(seed) {
    for (const InstructionRow* row : every_row()) {
      const bool common = row->opcode < 0x6000 || row->has(kBranch) || row->format == Format::kSI;
      rows_.insert(rows_.end(), common ? 8 : 1, row);
    }
    while (code_.size() < kLength) add_instruction();
  }

  void install(TestMachine& machine) const {
    machine.write(kStart, code_);
    set_state(machine, "k0=10 k800=10 k1000=10 k1800=10 k2000=28 k2800=10");
    // Segment 0 maps its first four pages to themselves; the other segments are invalid.
    for (uint32_t entry = 0x3004; entry < 0x3040; entry += 4) machine.set<uint32_t>(entry, 1);
    set_state(machine, "c0=800000 c1=3000 @3000=30003100 @3100=0000001000200030");
  }

  static std::string translation_tables(const TestMachine& machine) {
    return fmt::format("{} {} {}", machine.env.cregs[1], machine.env.prefix,
                       machine.hex(0x3000, 0x108));
  }

  // Where and how to go on after an interruption.
  std::string restart_state() {
    constexpr const char* kMasks[] = {"00000000'00", "00000000'0F", "00100000'00", "04180800'00"};
    return fmt::format("r12={:X} r11=1F00 r{}={:X} psw={}{:06X}", kStart, below(11),
                       kStart + 2 * below(kLength / 2), kMasks[below(4)],
                       starts_[below(starts_.size())]);
  }

 private:
  uint32_t below(uint32_t limit) { return random_() % limit; }

  uint16_t storage_operand(bool branch) {
    if (branch) return 0xC000 | (starts_[below(starts_.size())] - kStart + 4 * below(2));
    return (below(4) == 0 ? 0xC000 : 0xB000) | below(kLength);
  }

  void add_instruction() {
    const InstructionRow& row = *rows_[below(rows_.size())];
    starts_.push_back(kStart + code_.size());
    const std::vector<uint8_t> bytes = random_instruction(row, [&] {
      const uint64_t second = row.format == Format::kRX ? below(11) << 4 : below(256);
      const uint64_t last = below(2) == 0 ? storage_operand(false) : row.opcode & 0xFF;
      return second << 48 | uint64_t{storage_operand(row.has(kBranch))} << 32 | last << 16;
    });
    code_.insert(code_.end(), bytes.begin(), bytes.end());
  }

  std::mt19937 random_;
  std::vector<const InstructionRow*> rows_;
  std::vector<uint32_t> starts_;
  std::vector<uint8_t> code_;
};

std::string describe(const TestMachine& machine) {
  const CpuState& env = machine.env;
  return s370_cpu_dump_state(env, false) +
         fmt::format("exception {} code {} length {} count {} keys {}",
                     static_cast<int>(env.exception), static_cast<int>(env.int_pgm_code),
                     env.int_pgm_ilen, machine.cpu.executed_instructions(),
                     to_hex(env.storage_keys.data(), env.storage_keys.size()));
}

// Lets the interpreter begin as many instructions as the block executor has, and then meet the
// exception of an instruction fetch if that is what ended the block executor's run.
void catch_up(TestMachine& reference, const TestMachine& blocks) {
  const auto may_run = [&] { return reference.env.exception == PendingException::kNone; };
  while (may_run() && reference.cpu.executed_instructions() < blocks.cpu.executed_instructions()) {
    reference.cpu.run_instructions();
  }
  if (may_run() && blocks.env.exception != PendingException::kNone)
    reference.cpu.run_instructions();
}

TEST(BlockExecutor, AgreesWithTheInterpreterOnRandomPrograms) {
  for (unsigned seed = 0; seed < 150; ++seed) {
    RandomProgram program(seed);
    TestMachine blocks({.storage_size = RandomProgram::kStorageSize});
    TestMachine reference({.executor = Executor::kInterpreter,
                           .fast_paths = false,
                           .storage_size = RandomProgram::kStorageSize});
    program.install(blocks);
    program.install(reference);
    const std::string tables = RandomProgram::translation_tables(reference);
    for (int round = 0; round < 200; ++round) {
      const std::string restart = program.restart_state();
      for (TestMachine* machine : {&blocks, &reference}) {
        machine->env.exception = PendingException::kNone;
        set_state(*machine, restart);
      }
      for (int slice = 0; slice < 8 && blocks.env.exception == PendingException::kNone; ++slice) {
        blocks.cpu.run_instructions();
      }
      catch_up(reference, blocks);
      // What follows a change of tables that are in use depends on what the TLB holds.
      if (RandomProgram::translation_tables(reference) != tables) break;
      ASSERT_EQ(describe(blocks), describe(reference)) << "seed " << seed << " round " << round;
      ASSERT_EQ(blocks.env.fpr, reference.env.fpr) << "seed " << seed;
      ASSERT_TRUE(std::ranges::equal(blocks.env.storage, reference.env.storage)) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace tormel::engine::s370x
