#include <gmock/gmock.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/qmp/client.h"
#include "test/engine/linux_guest.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::test {
namespace {

using namespace std::chrono_literals;

// A kernel boots in tens of seconds here, longer on a machine that runs every test at once.
constexpr Duration kBootPatience = 240s;

struct BootCase {
  const char* console;  // ttysclp0: the VT220 terminal; ttyS0: the line-mode console
  int cpus;
  // A line typed before the guest listens on its consoles reaches the shell. The engine keeps it
  // for both consoles, but the kernel's line-mode terminal drops input that comes before the
  // terminal is opened.
  bool typed_ahead_runs;
};

// Kernel lines ("[    6.99] ...") that show more than once in the same form. With
// console=ttysclp0 the kernel prints its log on both of its consoles, line mode (ending "\n") and
// the terminal (ending "\r\n"), and both go to the one chardev; a line twice in one form was
// written twice.
std::vector<std::string> RepeatedKernelLines(std::string_view console) {
  std::map<std::string_view, int> seen;
  std::vector<std::string> repeated;
  for (size_t start = 0; start < console.size();) {
    size_t end = console.find('\n', start);
    if (end == std::string_view::npos) break;
    const std::string_view line = console.substr(start, end + 1 - start);
    if (line.starts_with("[ ") && ++seen[line] == 2) repeated.emplace_back(line);
    start = end + 1;
  }
  return repeated;
}

std::string CaseName(const ::testing::TestParamInfo<BootCase>& info) {
  return fmt::format("{}_smp{}", info.param.console, info.param.cpus);
}

class LinuxBootTest : public ::testing::TestWithParam<BootCase> {};

// Debian's own s390x kernel and busybox: the processors, the service processor's consoles and the
// loader together bring up a shell on the console the command line names, which answers what is
// typed there, and the guest powers off when asked over QMP.
TEST_P(LinuxBootTest, DebiansKernelReachesAShellThatAnswersAndPowersOff) {
  const Result<LinuxGuest> guest = PrepareLinuxGuest();
  if (guest.Is(ErrNoArchive)) GTEST_SKIP() << guest.error();
  ASSERT_TRUE(guest.ok()) << guest.error();

  TempDir dir;
  const std::string qmp = dir.Path("qmp");
  RunningLinuxGuest engine(*guest,
                           {"-smp", std::to_string(GetParam().cpus), "-qmp",
                            fmt::format("unix:{},server=on,wait=off", qmp)},
                           GetParam().console);
  // Typed at once, long before the kernel sets its receive mask.
  ASSERT_OK(engine.Type("echo typed-$((6*7))-ahead\n"));
  try {
    engine.ReadUntil(kLinuxGuestMarker, kBootPatience);
    engine.ReadUntil("# ", kBootPatience);
    ASSERT_OK(engine.Type("uname -m; echo $((6*7)); echo $(nproc) processors\n"));
    engine.ReadUntil("\n42", kBootPatience);
    // Every processor of -smp is online.
    engine.ReadUntil(fmt::format("\n{} processors", GetParam().cpus), kBootPatience);
    if (GetParam().typed_ahead_runs) engine.ReadUntil("typed-42-ahead", kBootPatience);
  } catch (const std::runtime_error& failure) {
    FAIL() << failure.what();
  }
  const std::string& seen = engine.console();
  const std::string answer = seen.substr(seen.find(kLinuxGuestMarker));
  EXPECT_THAT(answer, ::testing::HasSubstr("s390x"));
  // The kernel's own lines keep their brackets and colons on either console.
  EXPECT_THAT(seen, ::testing::ContainsRegex(R"(\[ *[0-9]+\.[0-9]+\] Linux version)"));
  EXPECT_THAT(seen, ::testing::HasSubstr(
                        fmt::format("Kernel command line: console={}", GetParam().console)));
  EXPECT_THAT(RepeatedKernelLines(seen), ::testing::IsEmpty());

  std::unique_ptr<qmp::Monitor> monitor = Must(qmp::UnixDialer(kPatience).Dial(Patiently(), qmp));
  ASSERT_OK(monitor->Execute(Patiently(), "system_powerdown", nullptr, nullptr));
  const Result<ExitStatus> ended = engine.Wait(kBootPatience);
  ASSERT_TRUE(ended.ok()) << ended.error() << "\nthe engine said:\n" << engine.output();
  EXPECT_TRUE(ended->success()) << engine.output();
}

INSTANTIATE_TEST_SUITE_P(Consoles, LinuxBootTest,
                         ::testing::Values(BootCase{"ttysclp0", 1, true},
                                           BootCase{"ttysclp0", 2, true},
                                           // Many processors share the big lock, and each one
                                           // that waits for it may hold up the guest.
                                           BootCase{"ttysclp0", 64, true},
                                           BootCase{"ttyS0", 1, false}, BootCase{"ttyS0", 2, false}),
                         CaseName);

}  // namespace
}  // namespace tormel::test
