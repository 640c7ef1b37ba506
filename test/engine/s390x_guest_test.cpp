// Whole z/Architecture machines running small programs that the test assembles and loads with
// -kernel, seen only through QMP and the engine's messages.

#include <algorithm>

#include "engine/platform/byte_order.h"
#include "engine/target/s370x/testing/assembler.h"
#include "pkg/base/file.h"
#include "test/engine/running_engine.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kOrigin = 0x2000;

// A raw image: its first eight bytes give the start address, the program lies at kOrigin, and the
// data behind it at the addresses that `data` names.
std::string RawImage(std::string_view source,
                     std::initializer_list<std::pair<uint64_t, uint64_t>> data) {
  const std::vector<uint8_t> code = engine::s370x::assemble(source, kOrigin);
  std::string image(0x4000, '\0');
  engine::store_be<uint32_t>(reinterpret_cast<uint8_t*>(image.data()) + 4, kOrigin);
  std::ranges::copy(code, image.begin() + kOrigin);
  for (const auto& [address, value] : data) {
    engine::store_be<uint64_t>(reinterpret_cast<uint8_t*>(image.data()) + address, value);
  }
  return image;
}

class S390xGuestTest : public ::testing::Test {
 protected:
  void Start(const std::string& image, std::string_view more = {}) {
    const std::string socket = dir_.Path("qmp");
    engine_.emplace(
        EngineArguments("s390x", socket,
                        fmt::format("-m 16M -display none -kernel {} {}", dir_.Write("image", image),
                                    more)),
        socket);
    Must(engine_->Execute("cont"));
  }

  bool Panics() {
    return Eventually([&] { return engine_->RunState() == "guest-panicked"; });
  }

  TempDir dir_;
  std::optional<RunningEngine> engine_;
};

// The loop runs on the processor, and the disabled wait behind it, whose address is the loop's
// count, stops the guest: the engine says where.
TEST_F(S390xGuestTest, ALoopEndsInADisabledWaitThatTheEngineReports) {
  Start(RawImage("lghi 1,1000; loop: aghi 2,1; brctg 1,loop; stg 2,0x3008; lghi 4,0x3000; "
                 "lpswe 0(4)",
                 {{0x3000, 0x0002000180000000}}));
  ASSERT_TRUE(Panics());
  EXPECT_TRUE(Eventually([&] {
    return engine_->child().output().find("disabled-wait, PSW 0002000180000000 00000000000003e8") !=
           std::string::npos;
  })) << engine_->child().output();
}

// An unknown instruction is an operation exception, whose new PSW here is a disabled wait; the
// old PSW names the instruction after it.
TEST_F(S390xGuestTest, AProgramInterruptionSwapsThePsw) {
  Start(RawImage("lghi 1,5; .long 0xB2FF0000; lghi 1,6", {{0x1D0, 0x0002000180000000},
                                                           {0x1D8, 0x0000000000000777}}),
        "-d unimp");
  ASSERT_TRUE(Panics());
  EXPECT_TRUE(Eventually([&] {
    return engine_->child().output().find("PSW 0002000180000000 0000000000000777") !=
           std::string::npos;
  })) << engine_->child().output();
  EXPECT_THAT(engine_->child().output(), HasSubstr("unimplemented opcode 0xb2ff"));
}

// With two processors, the first restarts the second by SIGP, and the second's restart new PSW
// leads it into a disabled wait of its own, which the engine reports as the second processor's.
TEST_F(S390xGuestTest, ASecondProcessorStartsBySignal) {
  Start(RawImage("lghi 3,1; sigp 2,3,6; here: brc 15,here; .org 0x100; lpswe 0x380",
                 {{0x1A0, 0x0000000180000000},
                  {0x1A8, 0x2100},
                  {0x380, 0x0002000180000000},
                  {0x388, 0x0000000000000111}}),
        "-smp 2");
  ASSERT_TRUE(Panics());
  EXPECT_TRUE(Eventually([&] {
    return engine_->child().output().find(
               "guest stopped on processor 1: disabled-wait, PSW 0002000180000000 "
               "0000000000000111") != std::string::npos;
  })) << engine_->child().output();
}

}  // namespace
}  // namespace tormel::test
