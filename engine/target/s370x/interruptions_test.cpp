/*
 * Checks delivery of each class of interruption by what it leaves in low storage: old PSWs, codes,
 * lengths and addresses. check_delivery assembles a case, runs it until the processor waits and
 * compares the named state. The handlers wait at their own locations, so the final instruction
 * address tells which interruption came last: 58 external, 60 supervisor call, 68 program, 78 I/O.
 */
#include "engine/target/s370x/interruptions.h"

#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/stub_channel.h"

namespace tormel::engine::s370x {
namespace {

// Each new PSW is an EC-mode wait whose address is its own location.
constexpr std::string_view kWaitingHandlers =
    "@58=000E0000'00000058 @60=000E0000'00000060 @68=000E0000'00000068 @78=000E0000'00000078";

// Like expect_cases, but interruptions are taken, and only what `changes` names is checked.
void check_delivery(std::initializer_list<InstructionCase> cases,
                    const std::vector<IoInterruption>& io = {}) {
  for (const InstructionCase& test : cases) {
    const std::vector<uint8_t> code = assemble(test.source, TestMachine::kOrigin);
    // Each way of running must give the same result.
    for (const MachineOptions& way : kEveryWay) {
      SCOPED_TRACE(testing::Message() << test.source << " with " << test.before << ", on " << way);
      StubChannel channel;
      // Filled anew for each machine, since delivery takes entries from the queue.
      channel.queue = io;
      TestMachine machine(way);
      machine.env.channel = &channel;
      machine.load(code);
      set_state(machine, kWaitingHandlers);
      // Comes after the handlers, so that a case can replace one of their PSWs.
      set_state(machine, test.before);
      machine.run_until_wait();
      expect_state(machine, test.changes);
    }
  }
}

// In BC mode the old PSW holds the code, FC, and 60 combines the length of one halfword with
// condition code 2; location 88 stays zero. After SPX, the next instruction and both PSWs are
// found 0x3000 higher.
TEST(Interruptions, SupervisorCall) {
  check_delivery({
      {"svc 0xFC", "cc=2", "ia=60 @20=000000FC'60000202 @88=00000000"},
      {"svc 12", "psw=00080000'00000200", "@20=00080000'00000202 @88=0002000C"},
      {"ex 1,t; t: svc 1", "r1=2 psw=00080000'00000200", "@20=00080000'00000204 @88=00040003"},
      {"spx 0x800", "@800=00003000 @3204=0A07 @3060=00060000'00003060",
       "ia=3060 @3020=00000007'40000206 @20=00000000'00000000"},
  });
}

// Apart from invalid PSWs, the old PSW points behind the failing instruction. At the odd address 1
// the length counts as 2, which gives 3.
TEST(Interruptions, Program) {
  check_delivery({
      {".long 0xFF000000, 0", "", "ia=68 @28=00000001'C0000206 @8C=00000000"},
      {"l 1,0(2)", "r2=F00000 psw=00080000'00000200", "@28=00080000'00000204 @8C=00040005"},
      {"mc 0,0", "c8=8000", "@28=00000040'80000204"},
      {"", "psw=00000000'00000001", "@28=00000006'40000003"},
      {"", "psw=00080000'80000300", "@28=00080000'00000300 @8C=00000006"},
      // The wait bit of an invalid PSW does not put the exception off.
      {"lpsw 0x800", "@800=000A0001'00000300", "ia=68 @28=000A0000'00000300"},
      // An invalid new PSW is reported in its turn.
      {"svc 1", "@60=00088000'00000400", "ia=68 @20=00000001 @28=00080000'00000400 @8C=00000006"},
  });
}

TEST(Interruptions, TranslationExceptionsNullify) {
  // Page 0 is mapped to itself, page 1 is invalid and so is segment 1.
  const std::string dat =
      "c0=800000 c1=2000 @2000=F0002100'00000001 @2100=00000008 psw=04080000'00000200 ";
  // The load at FFE needs bytes from page 1, so 1000 is reported and the old PSW still points to
  // the load. For address 012345 the page address 012000 is stored. After a branch to an unmapped
  // page, the old PSW holds the target and not the branch.
  check_delivery({
      {"l 1,0xFFE", dat, "@28=04080000'00000200 @8C=00040011 @90=00001000"},
      {"lr 0,0; mvc 0(1,1),0", dat + "r1=FF012345", "@28=04080000'00000202 @8C=00060010'00012000"},
      {"br 1", dat + "r1=1234", "@28=04080000'00001234 @8C=00020011'00001000"},
      {"b 0xFFE", dat + "@FFE=4700", "@28=04080000'00000FFE @8C=00020011'00001000"},
      {"ex 0,0(1)", dat + "r1=1000", "@28=04080000'00000200 @8C=00040011"},
  });
}

// Order 3 of SIGP sends an emergency signal and order 2 an external call. Register 1 shows when
// delivery came: at once if the masks are open, otherwise straight after the SSM or LCTL that
// opens them, before the next LA.
TEST(Interruptions, External) {
  check_delivery({
      {"sigp 0,0,3; la 1,1", "c0=4000 psw=01080000'00000200",
       "ia=58 r1=0 @18=01080000'00000204 @84=00001201"},
      {"sigp 0,0,2; la 1,1; ssm 0x800; la 1,2", "c0=2000 @800=01",
       "ia=58 r1=1 @18=01001202'0000020C @84=00000000"},
      {"sigp 0,0,2; la 1,1; lctl 0,0,0x800; la 1,2", "@800=00002000 psw=01000000'00000200",
       "ia=58 r1=1"},
      // The emergency signal goes first; the external call then interrupts its handler's wait.
      {"sigp 0,0,2; sigp 0,0,3; ssm 0x800", "c0=6000 @800=01 @58=010A0000'00000058",
       "@18=010A0000'00000058 @84=00001202"},
  });
}

TEST(Interruptions, EmergencySignalsAreTakenOnePerSource) {
  TestMachine machine;
  set_state(machine, kWaitingHandlers);
  // Signals are taken by ascending source address and not by arrival: 3, then 247 (F7), then the
  // external call from 9.
  cpu_inject_emergency_signal(machine.env, 247);
  cpu_inject_emergency_signal(machine.env, 3);
  EXPECT_TRUE(cpu_inject_external_call(machine.env, 9));
  EXPECT_FALSE(cpu_inject_external_call(machine.env, 8));
  for (const char* stored : {"@84=00031201", "@84=00F71201", "@84=00091202"}) {
    // Needed in each round, since the handler's PSW has external interruptions disabled.
    set_state(machine, "c0=6000 psw=010A0000'00000000");
    machine.run_until_wait();
    expect_state(machine, stored);
  }
  EXPECT_EQ(machine.env.pending_int, 0u);
}

// Device 380 is on channel 3, 690 on channel 6 and 2000 on channel 32, which no mask admits. In BC
// mode PSW byte 10 enables channel 3 whatever control register 2 holds, while 02 enables channels
// from 6 up, subject to that register. EE leaves out channel 3, and FDFFFFFF channel 6, so nothing
// is taken there.
TEST(Interruptions, IoFollowsTheChannelMasks) {
  check_delivery(
      {
          {"", "psw=10020000'00000000", "ia=78 @38=10020380'00000000 @40=00000000'00000003"},
          {"", "psw=02020000'00000000", "ia=78 @38=02020690 @40=00000000'00000006 @B8=00000000"},
          {"", "c2=FDFFFFFF psw=EE020000'00000123", "ia=123"},
          {"", "c2=0 psw=10020000'00000000", "ia=78"},
          {"", "psw=020A0000'00000000", "ia=78 @38=020A0000'00000000 @B8=00000380"},
          {"", "c2=02000000 psw=020A0000'00000000", "@B8=00000690"},
          {"stosm 0x800,2; la 1,1", "psw=00080000'00000200", "r1=0 @38=02080000'00000204"},
          // External interruptions come first.
          {"sigp 0,0,3; ssm 0x800", "c0=4000 @800=FF", "ia=58 @38=00000000"},
      },
      {{0x380, 3}, {0x690, 6}, {0x2000, 32}});
}

// Control register 9 selects the events: 80 branching, 40 fetching, 20 storing. Registers 10 and
// 11 bound the area. The store at 7FC ends at 7FF, just short of it, while the one at 7FD reaches
// 800. With bounds A00 and 800 the area wraps, so 900 lies outside and 800 inside.
TEST(Interruptions, ProgramEventRecording) {
  const std::string per = "psw=40080000'00000200 ";
  check_delivery({
      {"bc 0,0; b 0x300", per + "c9=80000000",
       "@28=40080000'00000300 @8C=00040080 @96=8000'00000204"},
      {"lr 0,0; lr 0,0; lr 0,0", per + "c9=40000000 c10=202 c11=202",
       "@28=40080000'00000204 @8C=00020080 @96=4000'00000202"},
      {"st 1,0x7FC; st 1,0x7FD", per + "c9=20000000 c10=800 c11=8FF r1=1",
       "@28=40080000'00000208 @96=2000'00000204 @800=01"},
      // The area wraps around the end of storage.
      {"mvi 0x900,1; mvi 0x800,1", per + "c9=20000000 c10=A00 c11=800", "@96=2000'00000204"},
      // The page is in the TLB before the event is enabled.
      {"mvi 0x900,1; lctl 9,9,0x800; mvi 0x900,2", per + "c11=FFF @800=20000000",
       "ia=68 @96=2000'00000208"},
      {"dr 0,0", per + "c9=40000000 c11=FFF", "@28=40080000'00000202 @8C=00020089"},
      {"svc 5", per + "c9=40000000 c11=FFF",
       "ia=68 @88=00020005 @28=000E0000'00000060 @8C=00020080 @96=4000'00000200"},
      {"b 0x204", "c9=E0000000 c11=FFF psw=00080000'00000200", "ia=60"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
