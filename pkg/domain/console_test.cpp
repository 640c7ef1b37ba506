#include "pkg/domain/console.h"

#include "test/support/expect.h"

namespace tormel::domain {
namespace {

TEST(ConsoleEndpoint, BracketsOnlyRealIPv6Addresses) {
  EXPECT_EQ((ConsoleEndpoint{"127.0.0.1", 3270}.String()), "127.0.0.1:3270");
  EXPECT_EQ((ConsoleEndpoint{"fd00::2", 23}.String()), "[fd00::2]:23");
  EXPECT_EQ((ConsoleEndpoint{"::ffff:127.0.0.1", 3270}.String()), "::ffff:127.0.0.1:3270");
  EXPECT_EQ((ConsoleEndpoint{"localhost", 3270}.String()), "localhost:3270");
}

TEST(ConsoleEndpoint, OverlapsWhenBothCannotBeListenedOn) {
  const struct {
    std::string a, b;
    bool overlap;
  } cases[] = {
      {"0.0.0.0", "127.0.0.1", true},
      {"0.0.0.0", "::", true},
      {"::", "localhost", true},
      {"::ffff:0.0.0.0", "192.0.2.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "::ffff:127.0.0.1", true},
      {"127.0.0.1", "::1", false},
      {"fd00::1", "FD00:0::0001", true},
      {"fe80::1%eth0", "fe80::1%eth0", true},
      {"fe80::1%eth0", "fe80::1%eth1", false},
      {"localhost", "localhost", true},
      {"localhost", "127.0.0.1", false},
  };
  for (const auto& [a, b, overlap] : cases) {
    SCOPED_TRACE(a + " and " + b);
    EXPECT_EQ((ConsoleEndpoint{a, 3270}.Overlaps({b, 3270})), overlap);
    EXPECT_EQ((ConsoleEndpoint{b, 3270}.Overlaps({a, 3270})), overlap);
    EXPECT_FALSE((ConsoleEndpoint{a, 3270}.Overlaps({b, 3271})));
  }
}

}  // namespace
}  // namespace tormel::domain
