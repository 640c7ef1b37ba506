/*
 * Tests what each reset clears, how the processor's state governs its work, the text of the dump,
 * and control of a running processor from another thread. The single-threaded tests set up a
 * TestMachine, run or reset it and compare its state. The last two run the processor on a
 * CpuThread, and pause it before they read registers or storage.
 */
#include "engine/target/s370x/cpu.h"

#include "engine/platform/cpu_thread.h"
#include "engine/target/s370x/cpu_dump.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/testing/instruction_case.h"
#include "test/support/expect.h"

namespace tormel::engine::s370x {
namespace {

TEST(Cpu, EachResetClearsItsShare) {
  const struct {
    ResetType type;
    const char* after;
    uint64_t dat_generation;
  } kCases[] = {
      {ResetType::kNormal, "r1=1 f2=2 c0=3 c7=4 psw=00381000'00000500", uint64_t{1} << 32},
      {ResetType::kInitial, "r1=1 f2=2 c0=E0 c2=FFFFFFFF c7=0 c14=C2000000 c15=200 psw=0", 0},
      {ResetType::kCold, "r1=0 f2=0 c0=E0 c7=0 psw=0", 0},
  };
  for (const auto& test : kCases) {
    TestMachine machine;
    // Moves the DAT generation to 1 << 32, so that the table can tell a reset that keeps it from
    // one that clears it.
    machine.run("ptlb");
    set_state(machine, "r1=1 f2=2 c0=3 c7=4 psw=00381000'00000500 @800=FF k1000=30");
    cpu_inject_emergency_signal(machine.env, 5);

    machine.cpu.reset(test.type);
    expect_state(machine, test.after);
    expect_state(machine, "@800=FF k1000=30");
    EXPECT_EQ(machine.env.dat_generation, test.dat_generation);
    EXPECT_EQ(machine.env.pending_int, 0u);
    EXPECT_TRUE(machine.env.emergency_signals.none());
    EXPECT_TRUE(machine.env.s370_ext);
    EXPECT_EQ(machine.cpu.state(), ProcessorState::kStopped);
    EXPECT_TRUE(machine.cpu.halted());
    // The count comes from the run above: no reset clears it.
    EXPECT_EQ(machine.cpu.executed_instructions(), 2u);
  }
}

TEST(Cpu, NoMappingSurvivesAReset) {
  TestMachine machine;
  // Real 0x200 holds SVC 1 without the prefix and SVC 2 with it.
  set_state(machine, "@200=0A01 @3200=0A02 @1000=B2100800'47F00200 @800=00003000");
  // SPX at 0x1000 sets the prefix to 0x3000, so the branch to real 0x200 reaches absolute 0x3200
  // and SVC 2.
  set_state(machine, "psw=1000");
  machine.run();
  ASSERT_EQ(machine.env.int_svc_code, 2);

  // PURGE TLB brings the DAT generation back to what it was.
  machine.cpu.reset();
  // PTLB replaces SPX, and the branch at 0x1004 stays. The prefix is 0 again, so the branch must
  // reach absolute 0x200; a block kept from the first run would give SVC 2.
  set_state(machine, "@1000=B20D0000 psw=1000");
  machine.run();
  EXPECT_EQ(machine.env.int_svc_code, 1);
}

TEST(Cpu, AStoppedProcessorHasNoWork) {
  TestMachine machine;
  // Enables the emergency signal in both the PSW and control register 0, and waits. Nothing is
  // pending yet, so there is no work.
  set_state(machine, "c0=4000 psw=01020000'00000000");
  EXPECT_FALSE(machine.cpu.has_work());
  cpu_inject_emergency_signal(machine.env, 0);
  EXPECT_TRUE(machine.cpu.has_work());
  EXPECT_EQ(s370_cpu_set_state(ProcessorState::kStopped, machine.cpu), 0u);
  // The signal is still pending; the stopped state alone makes the difference.
  EXPECT_FALSE(machine.cpu.has_work());
}

TEST(Cpu, AnInvalidStateEndsTheProcess) {
  S370Cpu cpu;
  EXPECT_EXIT(s370_cpu_set_state(static_cast<ProcessorState>(5), cpu), testing::ExitedWithCode(1),
              "not a valid processor state: 5");
}

TEST(Cpu, DumpsItsState) {
  TestMachine machine;
  set_state(machine, "psw=FF000000'2F001234 r7=7 r8=ABC f6=41100000'00000000");
  EXPECT_EQ(s370_cpu_dump_state(machine.env, true),
            "PSW=ff000000 2f001234 BC\n"
            "R00=00000000 R01=00000000 R02=00000000 R03=00000000 "
            "R04=00000000 R05=00000000 R06=00000000 R07=00000007\n"
            "R08=00000abc R09=00000000 R10=00000000 R11=00000000 "
            "R12=00000000 R13=00000000 R14=00000000 R15=00000000\n"
            "F0=0000000000000000 F2=0000000000000000 F4=0000000000000000 F6=4110000000000000\n"
            "C00=000000e0 C01=00000000 C02=ffffffff C03=00000000 "
            "C04=00000000 C05=00000000 C06=00000000 C07=00000000\n"
            "C08=00000000 C09=00000000 C10=00000000 C11=00000000 "
            "C12=00000000 C13=00000000 C14=c2000000 C15=00000200\n\n");
}

TEST(Cpu, AnotherThreadCanInterruptAndPauseEndlessLoops) {
  // The loops are a block that branches to itself, one that does so by count (register 1 goes from
  // 2 to 1, never to 0), and two blocks that branch to each other.
  for (const char* loop : {"loop: b loop", "loop: la 1,2; bct 1,loop", "a: b c; c: b a"}) {
    TestMachine machine;
    machine.load(loop);
    set_state(machine, "c0=4000 psw=01000000'00000200 @58=00060000'00000ABC");
    CpuThread thread(machine.cpu);
    thread.resume();
    // Far more than one call of run_instructions executes, so exec() has gone round its loop many
    // times.
    ASSERT_TRUE(test::Eventually([&] { return machine.cpu.executed_instructions() > 100'000; }));
    thread.pause();
    thread.resume();
    cpu_inject_emergency_signal(machine.env, 0);
    ASSERT_TRUE(test::Eventually([&] { return machine.cpu.halted(); })) << loop;
    thread.pause();
    expect_state(machine, "ia=ABC");
  }
}

TEST(Cpu, AStringOfProgramInterruptionsCanBePaused) {
  TestMachine machine;
  // Bit 0 makes this EC-mode PSW invalid, so each program interruption causes the next. No
  // instruction runs in between, and the pause must get through in exec() itself.
  set_state(machine, "@68=800A0000'00000ABC psw=200");
  CpuThread thread(machine.cpu);
  ASSERT_TRUE(test::Eventually([&] {
    thread.pause();
    // Location 40 is 0x28, the program old PSW. Address ABC shows that the handler's own PSW has
    // been interrupted.
    const bool looping = machine.get<uint64_t>(40) == 0x000A000000000ABC;
    thread.resume();
    return looping;
  }));
}

}  // namespace
}  // namespace tormel::engine::s370x
