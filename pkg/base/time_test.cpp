/*
 * Checks Time and the duration functions through tables of texts and expected values. Parsed times
 * are formatted again, which shows both the change to UTC and the shortest fraction; durations
 * must survive the trip in both directions. Malformed texts must be refused and not read in part.
 */
#include "pkg/base/time.h"

#include "test/support/expect.h"

namespace tormel {
namespace {

using namespace test;

TEST(Time, RoundTripsAndNormalisesToUTC) {
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-02T03:04:05Z", "2026-01-02T03:04:05Z"},
      {"2026-01-02T03:04:10.120Z", "2026-01-02T03:04:10.12Z"},
      {"2024-02-29T23:59:59.0000000019Z", "2024-02-29T23:59:59.000000001Z"},
      {"2026-01-01T00:30:00+01:00", "2025-12-31T23:30:00Z"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z"},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z"},
  };
  // The third case has ten fractional digits and ends in ...001, not ...002, because the last is
  // cut off and not rounded.
  for (auto [input, output] : cases) EXPECT_EQ(Must(Time::Parse(input)).Format(), output);
  EXPECT_EQ(Time().Format(), "0001-01-01T00:00:00Z");
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_EQ((Time::FromUnix(0) - 1500ms).FormatFixed(), "1969-12-31T23:59:58.500000000Z");
  // The distance is about two thousand years, far past the 292 or so that a Duration holds, so it
  // saturates.
  EXPECT_EQ(Time::Now() - Time(), Duration::max());
}

TEST(Time, RefusesMalformedTexts) {
  for (const char* text : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-02-30T00:00:00Z",
                           "2026-01-02T24:00:00Z", "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05.5",
                           "2026-01-02 03:04:05Z", "2026-01-02T03:04:05+0100"}) {
    EXPECT_FALSE(Time::Parse(text).ok()) << text;
  }
}

TEST(Duration, FormatsAndParses) {
  const std::pair<Duration, const char*> cases[] = {
      {0s, "0s"},     {1500ns, "1.5µs"}, {250ms, "250ms"},        {5s, "5s"},
      {2min, "2m0s"}, {1h, "1h0m0s"},    {-90050ms, "-1m30.05s"},
  };
  for (auto [duration, text] : cases) {
    EXPECT_EQ(FormatDuration(duration), text);
    EXPECT_EQ(ParseDuration(text), duration);
  }
  // The last text is about 342 years, which is out of range.
  for (const char* text : {"", "5", "s", ".s", "5d", "1h-5m", "3000000h"}) {
    EXPECT_FALSE(ParseDuration(text)) << text;
  }
}

}  // namespace
}  // namespace tormel
