/*
 * Checks three helpers against real inputs: a table of host names, a meminfo text in a temporary
 * directory, and TCP ports on the loopback. The tests share no state.
 */
#include "internal/runtime/nodes.h"

#include "internal/runtime/meminfo.h"
#include "test/support/expect.h"
#include "test/support/loopback.h"
#include "test/support/temp_dir.h"

namespace tormel::runtime {
namespace {

using namespace test;

TEST(NodeNameFrom, KeepsWhatANodeNameAllows) {
  // 80 bytes exceed the limit of 63. With a "-" in front, the strip must come before the cut:
  // cutting first would leave 62 letters.
  const std::string eighty(80, 'a');
  const struct {
    std::string hostname;
    std::string name;
  } cases[] = {
      {"build-01.example.org", "build-01.example.org"},
      {"---", "Local Node"},
      {"", "Local Node"},
      {"._- web", "web"},
      {"caf\xc3\xa9-1", "caf-1"},            // é is one character, and not a kept one
      {"\xe2\x82\xac\xf0\x9f\x98\x80", "Local Node"},
      {"a/b:c!d", "abcd"},
      {eighty, std::string(63, 'a')},
      {"-" + eighty, std::string(63, 'a')},
  };
  for (const auto& [hostname, name] : cases) EXPECT_EQ(NodeNameFrom(hostname), name) << hostname;
}

TEST(ReadMeminfo, GivesBytes) {
  TempDir dir;
  const std::string path = dir.Write("meminfo",
                                     "MemTotal:       16318424 kB\n"
                                     "MemFree:         1000 kB\n"
                                     "HugePages_Total:       4\n"
                                     "Broken:   lots kB\n"
                                     "no colon here\n"
                                     "MemFree:         2000 kB\n");
  // A kB value is multiplied by 1024 and a bare count stays as it is. The second MemFree wins, and
  // lines without a number or a colon are dropped.
  EXPECT_EQ(ReadMeminfo(path),
            (std::map<std::string, uint64_t>{{"MemTotal", 16318424ull * 1024},
                                             {"MemFree", 2000 * 1024},
                                             {"HugePages_Total", 4}}));
  EXPECT_TRUE(ReadMeminfo(dir.Path("absent")).empty());
}

TEST(DialTCP, ReachesAListenerAndNamesAFailure) {
  LoopbackPort open;
  open.Listen();
  EXPECT_OK(DialTCP(Patiently(), "127.0.0.1", open.number(), 2s));
  EXPECT_OK(DialTCP(Patiently(), "localhost", open.number(), 2s));
  // Listen() is not called on this one, so a connection to its number is refused.
  LoopbackPort closed;
  EXPECT_THAT(DialTCP(Patiently(), "127.0.0.1", closed.number(), 2s),
              FailsWith(::testing::HasSubstr("connection refused")));
  // Just a failure is expected, as a host without IPv6 gives another error than a refusal.
  EXPECT_THAT(DialTCP(Patiently(), "[::1]", closed.number(), 2s), ::testing::Not(IsOk()));
}

}  // namespace
}  // namespace tormel::runtime
