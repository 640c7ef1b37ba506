/*
 * Runs short guest programs that set the timers, then steps the virtual clock and checks which
 * external interruption arrives. Each program ends in the SVC 0 that `load` appends, whose new PSW
 * waits enabled for external interruptions. The external new PSW waits disabled, so one
 * interruption is taken per `run`, and a test calls `run` again before it expects another.
 */
#include "engine/target/s370x/timers.h"

#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"

namespace tormel::engine::s370x {
namespace {

constexpr int64_t kMillisecond = 1'000'000;
constexpr int64_t kTick = 3'333'333;

class Timers : public testing::Test {
 protected:
  Timers() {
    // SVC 0 waits for an external interruption, and that for nothing.
    set_state(machine, "@60=010A0000'00000060 @58=000E0000'00000058 @50=7FFFFFFF");
  }

  // The program itself runs with external interruptions disabled, so a condition it raises and
  // then withdraws is never seen. Clearing the halfword at 0x86, which is the 134 that `pass_time`
  // reads, keeps an earlier code from passing for a new one.
  void run(std::string_view source, std::string_view state) {
    set_state(machine, "psw=00080000'00000200 @86=0000");
    set_state(machine, state);
    machine.load(source);
    machine.cpu.set_halted(false);
    machine.run_until_wait();
  }

  // Returns the code of the last external interruption since `run`.
  uint16_t pass_time(int64_t nanoseconds) {
    virtual_clock_step(nanoseconds);
    machine.run_until_wait();
    return machine.get<uint16_t>(134);
  }

  TestMachine machine;
};

TEST_F(Timers, TheClockRunsOnFromWhereItIsSet) {
  run("sck 0x800", "@800=7D91048B'CA000000");
  pass_time(kMillisecond);
  machine.load("stck 0x801");
  machine.run();
  // One millisecond is 1000 times 4096 units; the tolerance covers rounding down in the
  // conversion.
  EXPECT_NEAR(machine.get<uint64_t>(0x801) - 0x7D91048BCA000000, 1000 * 4096, 1);
}

TEST_F(Timers, TheComparatorFiresWhenTheClockReachesIt) {
  // The clock is set after some time has passed, to less than that time.
  virtual_clock_step(kNanosecondsPerSecond);
  // 0x7D0000 is 8,192,000 units, or 2 ms.
  run("sck 0x800; sckc 0x808; stckc 0x810", "c0=800 @808=00000000'007D0000");
  expect_state(machine, "@810=00000000'007D0000");
  EXPECT_EQ(pass_time(2 * kMillisecond - 1), 0);
  EXPECT_EQ(pass_time(1), 0x1004);
}

TEST_F(Timers, TheComparatorFollowsTheClockAndItsMask) {
  run("sck 0x800; sckc 0x808", "c0=800 @800=80000000'00000000 @808=70000000'00000000");
  EXPECT_EQ(pass_time(0), 0x1004) << "a comparator in the past";
  // The first LCTL loads zero and the second 0x800, which masks the comparator and enables it
  // again.
  run("lctl 0,0,0x810; lctl 0,0,0x814", "@810=00000000'00000800");
  EXPECT_EQ(pass_time(0), 0x1004) << "enabled anew";
  run("sckc 0x808; sckc 0x810", "@810=90000000'00000000");
  EXPECT_EQ(pass_time(kMillisecond), 0) << "withdrawn by a later comparator";
  run("sck 0x800", "@800=A0000000'00000000");
  EXPECT_EQ(pass_time(0), 0x1004) << "overtaken by the clock";
  // The clock starts 256 units below its wrap, about 62 ns, so it passes all ones within the
  // millisecond.
  run("sckc 0x808; sck 0x810", "@808=FFFFFFFF'FFFFFFFF @810=FFFFFFFF'FFFFFF00");
  EXPECT_EQ(pass_time(kMillisecond), 0) << "all ones";
}

TEST_F(Timers, TheCpuTimerCountsDownThroughZero) {
  run("spt 0x800", "c0=400 @800=00000000'007D0000");
  EXPECT_EQ(pass_time(kMillisecond), 0);
  // Setting all ones changes nothing, so STPT still finds the 1 ms that is left of the first 2 ms.
  run("spt 0x808; stpt 0x810", "@808=FFFFFFFF'FFFFFFFF");
  expect_state(machine, "@810=00000000'003E8000");
  EXPECT_EQ(pass_time(2 * kMillisecond), 0x1005);
  run("stpt 0x810", "");
  expect_state(machine, "@810=FFFFFFFF'FFC18000");
}

TEST_F(Timers, SettingTheCpuTimerReplacesItsCondition) {
  run("spt 0x800", "c0=400 @800=FFFFFFFF'00000000");
  EXPECT_EQ(pass_time(0), 0x1005);
  run("spt 0x800; spt 0x808", "@808=7FFFFFFF'FFFFFFFF");
  EXPECT_EQ(pass_time(kMillisecond), 0);
}

TEST_F(Timers, TheComparatorInterruptsBeforeTheCpuTimer) {
  run("spt 0x800; sckc 0x808", "c0=C00 @800=FFFFFFFF'00000000");
  // Both conditions are pending here, and the CPU timer's is left for the next `run`.
  EXPECT_EQ(pass_time(0), 0x1004);
  run("", "");
  EXPECT_EQ(pass_time(0), 0x1005);
}

TEST_F(Timers, TheIntervalTimerLosesNoFractions) {
  run("", "@50=00100000");
  // Dropping the fraction at each tick would subtract only 300 times 255, or 76,500 units.
  for (int tick = 0; tick < 300; ++tick) pass_time(kTick);
  // 300 ticks are 100 ns short of a second.
  EXPECT_EQ(machine.get<uint32_t>(80), 0x100000u - 76'799);
}

TEST_F(Timers, TheIntervalTimerInterruptsOnlyAsItTurnsNegative) {
  run("", "@50=00000001");
  EXPECT_EQ(pass_time(kTick - 1), 0);
  // The tick takes 255 from 1, which gives -254.
  EXPECT_EQ(pass_time(1), 0x0080);
  run("", "");
  EXPECT_EQ(pass_time(kTick), 0);

  run("", "c0=0 @50=00000000");
  EXPECT_EQ(pass_time(kTick), 0);
  // The timer turned negative while masked, and its condition has been kept until now.
  run("", "c0=80");
  EXPECT_EQ(pass_time(0), 0x0080);
}

}  // namespace
}  // namespace tormel::engine::s370x
