// Debian's kernel restarting itself: `reboot -f` ends in a DIAGNOSE X'308' load, which resets the
// machine and loads the -kernel again, or under -no-reboot ends the engine.

#include <gmock/gmock.h>

#include <chrono>
#include <string>

#include "internal/qmp/client.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using ::testing::HasSubstr;

using namespace std::chrono_literals;

// A kernel boots in tens of seconds here, longer on a machine that runs every test at once.
constexpr Duration kBootPatience = 240s;
constexpr Duration kRetyping = 5s;
constexpr std::string_view kDecompressorLine = "KASLR disabled";

using Clock = std::chrono::steady_clock;

// Reads the console for up to `patience`, and returns whether `wanted` has come behind `from`.
bool ComesBehind(RunningLinuxGuest& run, std::string_view wanted, size_t from, Duration patience) {
  const auto deadline = Clock::now() + patience;
  while (run.console().find(wanted, from) == std::string::npos) {
    if (Clock::now() > deadline) return false;
    try {
      // Never shown: this only reads what comes.
      run.ReadUntil("\x01", 1s);
    } catch (const std::runtime_error&) {
    }
  }
  return true;
}

// Types `line` until `wanted` comes behind what the console showed before: what is typed before
// the shell reads its console, or while it waits for the terminal's answer to a question of its
// own, is lost.
void TypeUntil(RunningLinuxGuest& run, std::string_view line, std::string_view wanted) {
  const size_t from = run.console().size();
  const auto deadline = Clock::now() + kBootPatience;
  while (true) {
    ASSERT_OK(run.Type(line));
    if (ComesBehind(run, wanted, from, kRetyping)) return;
    ASSERT_LT(Clock::now(), deadline) << "no " << wanted << " behind:\n" << run.console().substr(from)
                                      << "\nthe engine said:\n" << run.output();
  }
}

TEST(LinuxRebootTest, TheKernelStartsAgainAndUnderNoRebootTheEngineEnds) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest();
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  {
    SCOPED_TRACE("rebooting");
    TempDir dir;
    const std::string qmp = dir.Path("qmp");
    RunningLinuxGuest run(*guest, {"-qmp", fmt::format("unix:{},server=on,wait=off", qmp)});
    std::unique_ptr<qmp::Monitor> monitor;
    try {
      run.ReadUntil(kDecompressorLine, kBootPatience);
      monitor = Must(qmp::UnixDialer(kPatience).Dial(Patiently(), qmp));
      run.ReadUntil(kLinuxGuestMarker, kBootPatience);
      run.ReadUntil("# ", kBootPatience);
    } catch (const std::runtime_error& failure) {
      FAIL() << failure.what();
    }
    const size_t second_boot = run.console().size();
    // A line left unfinished just before the load waits in the guest's console driver, which
    // hands it over as the kernel restarts: it must reach the console ahead of the second boot.
    // (The kernel's own "reboot: Restarting system" comes after it has closed its event masks,
    // so no service processor is ever given that line.)
    TypeUntil(run, "printf 'last words %d' $((6000+1)); reboot -f\n", kDecompressorLine);
    ASSERT_TRUE(ComesBehind(run, kLinuxGuestMarker, second_boot, kBootPatience))
        << run.console().substr(second_boot) << "\nthe engine said:\n" << run.output();
    const std::string rebooting = run.console().substr(
        second_boot, run.console().find(kDecompressorLine, second_boot) - second_boot);
    EXPECT_THAT(rebooting, HasSubstr("last words 6001")) << rebooting;
    // The shell of the second boot answers.
    TypeUntil(run, "echo $((4000+1111))\n", "5111");
    ASSERT_OK(monitor->Execute(Patiently(), "system_powerdown", nullptr, nullptr));
    const Result<ExitStatus> ended = run.Wait(kBootPatience);
    ASSERT_TRUE(ended.ok()) << ended.error();
    EXPECT_TRUE(ended->success()) << run.output();
    std::string resets;
    auto& events = monitor->Events();
    for (auto event = events.Take(Patiently()); event.ok(); event = events.Take(Patiently())) {
      if (event->Name == "RESET") resets += event->Data;
    }
    EXPECT_EQ(resets, R"({"guest":true,"reason":"guest-reset"})");
  }
  {
    SCOPED_TRACE("-no-reboot");
    RunningLinuxGuest run(*guest, {"-no-reboot"});
    try {
      run.ReadUntil(kLinuxGuestMarker, kBootPatience);
      run.ReadUntil("# ", kBootPatience);
    } catch (const std::runtime_error& failure) {
      FAIL() << failure.what();
    }
    const auto deadline = Clock::now() + kBootPatience;
    Result<ExitStatus> ended = run.Wait(0s);
    while (!ended.ok() && Clock::now() < deadline) {
      ASSERT_OK(run.Type("reboot -f\n"));
      ended = run.Wait(kRetyping);
    }
    ASSERT_TRUE(ended.ok()) << ended.error() << "\n" << run.console();
    EXPECT_TRUE(ended->success()) << run.output();
    EXPECT_EQ(run.console().find(kDecompressorLine, run.console().find(kLinuxGuestMarker)),
              std::string::npos);
  }
}

}  // namespace
}  // namespace tormel::test
