/*
 * Runs one I/O instruction per machine and checks what reaches the channel, the condition code and
 * the storage at the prefix. Each case gives the stub's answer, the request text it should have
 * recorded, and the state expected afterwards. A second test covers instructions that end without
 * a channel's answer.
 */
#include <gtest/gtest.h>

#include "engine/target/s370x/testing/instruction_case.h"
#include "engine/target/s370x/testing/stub_channel.h"

namespace tormel::engine::s370x {
namespace {

TEST(Io, PassesEachInstructionToTheChannel) {
  const struct {
    const char* source;
    IoResult answer;
    const char* request;
    const char* after;
  } kCases[] = {
      {"sio 0x90(1)", {0}, "start 190 30000800 false", "cc=0 @3040=FFFFFFFFFFFFFFFF"},
      {"siof 0x90(1)", {1, 0x1234}, "start 190 30000800 true", "cc=1 @3040=0000000000001234"},
      {"tio 0x0C", {2}, "test c false", "cc=2 @3040=FF"},
      {"clrio 0x0C", {1, 0}, "test c true", "cc=1 @3040=00"},
      {"hio 0(1)", {1}, "halt 100 false", "cc=1"},
      {"hdv 0(1)", {3}, "halt 100 true", "cc=3"},
      {"tch 0xF80(1)", {3}, "channel 10", "cc=3"},
      {"stidc 0x500", {0}, "id 5", "cc=0 @30A8=20000000"},
      {"stidc 0x500", {3}, "id 5", "cc=3 @30A8=00000000"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.source);
    StubChannel channel;
    channel.answer = test.answer;
    TestMachine machine;
    machine.env.channel = &channel;
    machine.env.prefix = 0x3000;
    // With the prefix 3000, the address word is read at 3048 and status is stored at 3040.
    // Starting 3040 with ones tells an answer without status (still FF) from a zero status (00).
    // Of AB0190 only 0190 reaches the request.
    set_state(machine, "r1=AB0100 cc=2 @3040=FFFFFFFFFFFFFFFF @3048=30000800");
    machine.load(test.source, 0x1000);
    EXPECT_EQ(machine.run(), ProgramCode::kNone);
    EXPECT_EQ(channel.request, test.request);
    expect_state(machine, test.after);
  }
}

TEST(Io, NeedsNoChannelToAnswer) {
  expect_cases({
      {"sio 0x190", "", "cc=3"},
      {"stidc 0", "", "cc=3"},
      {"concs 0(1)", "r1=10000 cc=2", "cc=0"},
      {"concs 1", "", "cc=3"},
      {"discs 0", "", "cc=3"},
  });
}

}  // namespace
}  // namespace tormel::engine::s370x
