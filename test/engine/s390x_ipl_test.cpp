// Whole z/Architecture machines that load their program from a disk the test writes, seen only
// through QMP and the engine's messages.

#include <algorithm>
#include <span>
#include <utility>

#include "engine/target/s370x/testing/assembler.h"
#include "pkg/ckd/test_image.h"
#include "test/engine/running_engine.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

constexpr uint32_t kProgramAt = 0x10000;
// The IPL PSW in the short form: 31-bit addressing, the program's address.
constexpr uint64_t kIplPsw = 0x0008000080000000 | kProgramAt;
constexpr uint64_t kWaitPsw = 0x0002000180000000;

void Put(std::string& bytes, size_t at, uint64_t value, size_t width) {
  if (bytes.size() < at + width) bytes.resize(at + width);
  for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> 8 * (width - 1 - i));
}

void PutCcw0(std::string& bytes, size_t at, uint8_t cmd, uint8_t flags, uint16_t count,
             uint32_t cda) {
  Put(bytes, at, uint64_t{cmd} << 24 | cda, 4);
  Put(bytes, at + 4, uint64_t{flags} << 24 | count, 4);
}

// Counts to 1000, then stops in a disabled wait whose address is the count; the wait PSW lies at
// `psw_at`, where the channel program put it.
std::string Program(uint32_t psw_at) {
  const std::vector<uint8_t> code = engine::s370x::assemble(
      fmt::format("lghi 1,1000; loop: aghi 2,1; brctg 1,loop; lghi 4,{}; stg 2,8(4); lpswe 0(4)",
                  psw_at),
      kProgramAt);
  return {code.begin(), code.end()};
}

std::string WaitPsw() {
  std::string psw;
  Put(psw, 0, kWaitPsw, 8);
  Put(psw, 8, 0, 8);
  return psw;
}

// Record 1 reads the program (record 2) to 0x10000 and the wait PSW (record 3) to 0x3000.
std::string EckdVolume() {
  std::string record1;
  Put(record1, 0, kIplPsw, 8);
  PutCcw0(record1, 8, 0x06, 0x60, 256, kProgramAt);
  PutCcw0(record1, 16, 0x06, 0x20, 16, 0x3000);
  std::string program = Program(0x3000);
  program.resize(256);
  constexpr uint32_t kHeads = 15;
  constexpr uint32_t kTrackSize = 4096;
  std::string image = ckd::fixture::PlainImage(
      {ckd::fixture::Track(0, {record1, program, WaitPsw()}, kHeads)}, kTrackSize, kHeads);
  image.resize(512 + kHeads * kTrackSize);
  return image;
}

// Block 0 holds the wait PSW at 0x180 and the CCWs that read block 1, the program, to 0x10000.
std::string FbaVolume() {
  std::string block0;
  Put(block0, 0, kIplPsw, 8);
  PutCcw0(block0, 8, 0x63, 0x40, 16, 0x40);
  PutCcw0(block0, 16, 0x08, 0, 0, 0x60);
  Put(block0, 0x40 + 2, 512, 2);
  Put(block0, 0x40 + 12, 63, 4);
  Put(block0, 0x58, 0x06000001, 4);
  Put(block0, 0x5C, 1, 4);
  PutCcw0(block0, 0x60, 0x43, 0x40, 8, 0x58);
  PutCcw0(block0, 0x68, 0x42, 0, 512, kProgramAt);
  block0.resize(0x180);
  block0 += WaitPsw();
  block0.resize(512);
  std::string program = Program(0x180);
  program.resize(512);
  std::string image = block0 + program;
  image.resize(64 * 512);
  return image;
}

// A -kernel raw image: the start address in its first eight bytes, the program at 0x2000 and
// eight-byte words of data where `data` puts them.
std::string KernelImage(std::string_view source,
                        std::span<const std::pair<uint64_t, uint64_t>> data) {
  constexpr uint64_t kOrigin = 0x2000;
  const std::vector<uint8_t> code = engine::s370x::assemble(source, kOrigin);
  std::string image(0x4000, '\0');
  Put(image, 4, kOrigin, 4);
  std::ranges::copy(code, image.begin() + kOrigin);
  for (const auto& [address, value] : data) Put(image, address, value, 8);
  return image;
}

// The IPL parameter block of the channel-attached device 0.0.0100, at 0x3000; a wait PSW at
// 0x3800 whose address 0xBAD says that a DIAGNOSE returned.
constexpr std::pair<uint64_t, uint64_t> kBlockAndWait[] = {
    {0x3000, 0x000000C800000000}, {0x3008, 0x0000000002000000}, {0x3068, 0x0000000000000100},
    {0x3800, kWaitPsw},           {0x3808, 0xBAD}};

// The processor starts at the PSW that the engine's own IPL left, in the program that the disk's
// channel program brought in; its disabled wait tells the engine what it counted.
TEST(S390xIplTest, TheProcessorRunsWhatTheBootDiskLoaded) {
  struct Case {
    const char* name;
    std::string image;
    const char* device;
  };
  const Case cases[] = {
      {"ECKD", EckdVolume(), "tormel-eckd,drive=d0,cylinders=1,cache-tracks=4,read-ahead=2"},
      {"FBA", FbaVolume(), "tormel-fba,drive=d0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string socket = dir.Path("qmp");
    RunningEngine engine(
        EngineArguments("s390x", socket,
                        fmt::format("-m 16M -display none -object iothread,id=io0 -drive "
                                    "if=none,id=d0,format=raw,file={} -device {},iothread=io0,"
                                    "devno=fe.0.0100,bootindex=1",
                                    dir.Write("volume", c.image), c.device)),
        socket);
    Must(engine.Execute("cont"));
    EXPECT_TRUE(Eventually([&] { return engine.RunState() == "guest-panicked"; }))
        << engine.child().output();
    EXPECT_TRUE(Eventually([&] {
      return engine.child().output().find(
                 "disabled-wait, PSW 0002000180000000 00000000000003e8") != std::string::npos;
    })) << engine.child().output();
  }
}

// A -kernel that sets the block of a disk without a boot index and asks for a clear load from
// it: the engine resets and loads the disk, whose program counts, and not the kernel again, which
// would ask once more; under -no-reboot the engine ends instead.
TEST(S390xIplTest, TheGuestLoadsFromTheDiskItChose) {
  for (const bool no_reboot : {false, true}) {
    SCOPED_TRACE(no_reboot ? "-no-reboot" : "rebooting");
    TempDir dir;
    const std::string socket = dir.Path("qmp");
    const std::string kernel = KernelImage(
        "lghi 2,0x3000; lghi 3,5; diag 2,3,0x308; lghi 3,3; diag 2,3,0x308; lghi 4,0x3800; "
        "lpswe 0(4)",
        kBlockAndWait);
    RunningEngine engine(
        EngineArguments("s390x", socket,
                        fmt::format("-m 16M -display none {} -kernel {} -drive "
                                    "if=none,id=d0,format=raw,file={} -device "
                                    "tormel-fba,drive=d0,devno=fe.0.0100",
                                    no_reboot ? "-no-reboot" : "", dir.Write("kernel", kernel),
                                    dir.Write("volume", FbaVolume()))),
        socket);
    Must(engine.Execute("cont"));
    std::string events;
    if (no_reboot) {
      EXPECT_EQ(engine.child().Wait().code, 0) << engine.child().output();
    } else {
      EXPECT_TRUE(Eventually([&] {
        return engine.child().output().find(
                   "disabled-wait, PSW 0002000180000000 00000000000003e8") != std::string::npos;
      })) << engine.child().output();
      EXPECT_OK(engine.Execute("quit"));
      EXPECT_EQ(engine.child().Wait().code, 0) << engine.child().output();
    }
    auto& queue = engine.monitor().Events();
    for (auto event = queue.Take(Patiently()); event.ok(); event = queue.Take(Patiently())) {
      if (event->Name == "RESET" || event->Name == "SHUTDOWN") {
        events += event->Name + " " + event->Data + "\n";
      }
    }
    const std::string guest_reset = R"({"guest":true,"reason":"guest-reset"})";
    EXPECT_EQ(events, no_reboot ? "SHUTDOWN " + guest_reset + "\n"
                                : "RESET " + guest_reset + "\nSHUTDOWN "
                                  R"({"guest":false,"reason":"host-qmp-quit"})" "\n");
    EXPECT_EQ(engine.child().output().find("00000bad"), std::string::npos)
        << engine.child().output();
  }
}

// A normal load keeps storage, and without a block of its own the guest gets the -kernel again:
// the kernel counts its starts in a word it does not load, and stops at the third.
TEST(S390xIplTest, ANormalLoadKeepsStorageAndLoadsTheKernelAgain) {
  TempDir dir;
  const std::string socket = dir.Path("qmp");
  const std::string kernel = KernelImage(
      "lg 1,0x8000; aghi 1,1; stg 1,0x8000; cghi 1,3; je done; lghi 3,4; diag 2,3,0x308; "
      "done: stg 1,0x3808; lghi 4,0x3800; lpswe 0(4)",
      kBlockAndWait);
  RunningEngine engine(EngineArguments("s390x", socket,
                                       fmt::format("-m 16M -display none -kernel {}",
                                                   dir.Write("kernel", kernel))),
                       socket);
  Must(engine.Execute("cont"));
  EXPECT_TRUE(Eventually([&] { return engine.RunState() == "guest-panicked"; }))
      << engine.child().output();
  EXPECT_TRUE(Eventually([&] {
    return engine.child().output().find(
               "disabled-wait, PSW 0002000180000000 0000000000000003") != std::string::npos;
  })) << engine.child().output();
}

}  // namespace
}  // namespace tormel::test
