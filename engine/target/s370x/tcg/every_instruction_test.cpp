// What must hold for every instruction, whatever its operands.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/platform/system_request.h"
#include "engine/target/s370x/cpu_dump.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/random_instruction.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint32_t kPages = 16;
constexpr uint32_t kStorageSize = (kPages + 1) * kPageSize;
constexpr uint32_t kSegmentTable = kPages * kPageSize;
constexpr uint32_t kPageTable = kSegmentTable + 0x40;
constexpr uint32_t kProgram = 0xFF00;

// Every segment maps its pages to those of storage, in order. The tables lie behind them.
void build_tables(TestMachine& machine) {
  set_state(machine, fmt::format("c0=800000 c1={:X}", kSegmentTable));
  // All 16 segments share one page table, so an address and its alias in another segment reach the
  // same storage. Entry i holds page number i above its low four bits: page 5 is 0x0050.
  for (uint32_t i = 0; i < kPages; ++i) {
    machine.set<uint32_t>(kSegmentTable + 4 * i, 0xF0000000 | kPageTable);
    machine.set<uint16_t>(kPageTable + 2 * i, i << 4);
  }
}

// Runs the program as an operating system would that brings in each page when it is first needed.
ProgramCode run_with_demand_paging(TestMachine& machine) {
  // The 8 marks an entry invalid, so that every page starts out absent, the program's own
  // included.
  for (uint32_t page = 0; page < kPages; ++page) machine.set<uint16_t>(kPageTable + 2 * page, 8);
  ProgramCode code;
  while ((code = machine.run()) == ProgramCode::kPageTranslation) {
    // The remainder drops the segment, as the segments share the table. Each fault brings in one
    // page, and the machine is run again until it stops with another code.
    const uint32_t page = machine.env.translation_exception_address / kPageSize % kPages;
    machine.set<uint16_t>(kPageTable + 2 * page, page << 4);
  }
  return code;
}

// Operands that straddle page boundaries: the even registers point just below one, and the odd ones
// hold lengths.
void prepare_operands(TestMachine& machine, std::mt19937_64 random) {
  constexpr uint8_t kDigitsAndPatterns[] = {0x00, 0x00, 0x01, 0x20, 0x20, 0x21, 0x99, 0x1C};
  for (unsigned r = 0; r < 16; ++r) {
    // Boundaries run from page 2 to page 13. An even register points at most 11 bytes below its
    // own, inside the 64 bytes filled around it; with 5 below and a displacement of 2, an operand
    // of four bytes crosses the boundary.
    const uint32_t boundary = (2 + random() % (kPages - 4)) * kPageSize;
    machine.env.gpr[r] = r % 2 == 0 && r != 0 ? boundary - random() % 12 : random() % 40;
    machine.env.fpr[r] = random();
    for (uint32_t address = boundary - 16; address < boundary + 48; ++address) {
      machine.env.storage[address] = kDigitsAndPatterns[random() % std::size(kDigitsAndPatterns)];
    }
  }
  set_state(machine, "psw=04080000'00000000");
}

// The result is unpredictable where an interruptible instruction names a register twice.
bool names_a_register_twice(const Instruction& in) {
  // Registers are compared as even-odd pairs, so 4 and 5 count as the same. For RRE and RRF the
  // pair 0 and 1 is refused as well, since some instructions take implicit operands from it.
  const unsigned base = in.b2 / 2;
  if (in.row->has(kEvenR3)) return in.r1 == in.r3 || base == in.r1 / 2 || base == in.r3 / 2;
  const bool has_r2 = in.row->format == Format::kRRE || in.row->format == Format::kRRF;
  return has_r2 && (in.r1 / 2 == in.r2 / 2 || in.r1 < 2 || in.r2 < 2);
}

TEST(EveryInstruction, GivesTheSameResultWhenPageFaultsInterruptIt) {
  // Clears the low bit of each base register and all but three bits of the displacements, so that
  // operands stay close to the prepared boundaries. About half of the draws use it; the others
  // leave the fields unrestricted.
  constexpr uint64_t kEvenBasesAndSmallDisplacements = 0x00FF'E007'E007'0000;
  constexpr uint16_t kExecute = 0x4400;
  std::mt19937_64 random;
  TestMachine paged({.storage_size = kStorageSize});
  TestMachine resident({.storage_size = kStorageSize});
  for (const InstructionRow* row : every_row()) {
    if (row->has(kPrivileged | kBranch) || row->opcode == kExecute) continue;
    for (int trial = 0; trial < 40; ++trial) {
      const std::vector<uint8_t> code = random_instruction(*row, [&] {
        const uint64_t fields = random() % 2 ? kEvenBasesAndSmallDisplacements : ~uint64_t{0};
        return random() & fields;
      });
      const Instruction in = decode(paged.env, instruction_text(code.data()), 0);
      if (names_a_register_twice(in)) continue;
      const uint64_t seed = random();
      for (TestMachine* machine : {&paged, &resident}) {
        build_tables(*machine);
        // Needed because the tables were rewritten: the block executor makes dat_generation part
        // of the context under which a block counts as verified.
        s370_dat_generation_bump(machine->env);
        prepare_operands(*machine, std::mt19937_64(seed));
        machine->load(code, kProgram);
      }
      SCOPED_TRACE(fmt::format("{} {}", row->name, to_hex(code.data(), code.size())));
      ASSERT_EQ(run_with_demand_paging(paged), resident.run());
      // Paging leaves entries invalid for pages that were never touched, so the tables are rebuilt
      // in both machines before their storage is compared.
      build_tables(paged);
      build_tables(resident);
      ASSERT_EQ(s370_cpu_dump_state(paged.env, true), s370_cpu_dump_state(resident.env, true));
      ASSERT_TRUE(std::ranges::equal(paged.env.storage, resident.env.storage));
    }
  }
}

// Storage full of instructions with random fields, run from random states.
class HostileGuest {
 public:
  explicit HostileGuest(unsigned seed)
      : random_(seed),
        machine_({.executor = seed % 4 ? Executor::kBlocks : Executor::kInterpreter,
                  .storage_size = kStorageSize}) {
    machine_.env.storage = storage_;
    const std::vector<const InstructionRow*> rows = every_row();
    for (uint32_t address = 0; address + 6 <= kStorageSize;) {
      const auto bytes = random_instruction(*rows[random_() % rows.size()], std::ref(random_));
      starts_.push_back(address);
      address = std::ranges::copy(bytes, &storage_[address]).out - storage_.data();
    }
  }

  void run_from_random_state() {
    CpuState& env = machine_.env;
    for (unsigned r = 0; r < 16; ++r) {
      env.gpr[r] = telling_word();
      env.fpr[r] = uint64_t{telling_word()} << 32 | telling_word();
      env.cregs[r] = telling_word();
    }
    if (random_() % 4 != 0) build_tables(machine_);
    s370_set_key(env, random_() % kStorageSize, random_());
    s370_dat_generation_bump(env);
    constexpr uint64_t kPswBits[] = {0x00000000'3F000000, 0xFFF50000'3F000000, 0x040C3F00'00000000,
                                     0x47FD3F00'00000000};
    // The masks leave the low 24 bits clear, so the OR puts the start of an instruction there
    // unchanged.
    s370_load_psw(env, (random_() & kPswBits[random_() % 4]) | starts_[random_() % starts_.size()]);
    if (random_() % 4 == 0) s370_set_31_bit_addressing(env, true);
    // Up to four slices run while nothing is pending; an exception keeps the remaining ones from
    // running, and the last slice then calls for the interruption.
    for (int slice = 0; slice < 4; ++slice) {
      if (env.exception == PendingException::kNone) machine_.cpu.run_instructions();
      if (slice == 3) s370_cpu_exec_interrupt(env);
    }
    // The state is reused, and a leftover exception would keep the next run from executing
    // anything.
    env.exception = PendingException::kNone;
  }

  uint64_t instructions() const { return machine_.cpu.executed_instructions(); }

 private:
  struct alignas(kPageSize) Pages {
    uint8_t bytes[kStorageSize];
  };

  // Mostly near the limits of storage, of the address spaces and of arithmetic.
  uint32_t telling_word() {
    constexpr uint32_t kLimits[] = {0, 0, kStorageSize, 0x01000000, 0x80000000};
    if (random_() % 4 == 0) return random_() % 2 ? random_() : random_() % kStorageSize;
    // Lands within 4 of a limit, wrapping in 32 bits: limit 0 with a remainder of 0 gives
    // 0xFFFFFFFC.
    return kLimits[random_() % std::size(kLimits)] + random_() % 9 - 4;
  }

  std::mt19937_64 random_;
  // On the heap, where AddressSanitizer sees an access beyond either end.
  const std::unique_ptr<Pages> pages_ = std::make_unique<Pages>();
  const std::span<uint8_t> storage_ = pages_->bytes;
  std::vector<uint32_t> starts_;
  // Declared last, so that it is destroyed before the pages that its storage refers to.
  TestMachine machine_;
};

TEST(EveryInstruction, StaysInsideTheGuestWhateverItsOperands) {
  for (unsigned seed = 0; seed < 4; ++seed) {
    HostileGuest guest(seed);
    for (int run = 0; run < 5000; ++run) guest.run_from_random_state();
    // Asks for more than one instruction in every two runs, so that guests which fail at nearly
    // every first fetch do not pass unnoticed.
    EXPECT_GT(guest.instructions(), 2500u);
  }
  take_guest_panic();
  take_shutdown_request();
}

}  // namespace
}  // namespace tormel::engine::s370x
