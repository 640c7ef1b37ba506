#include "internal/vnet/mac_table.h"

#include <gtest/gtest.h>

namespace tormel::vnet {
namespace {

const MacTable::Clock::time_point kStart = MacTable::Clock::now();

MAC Numbered(size_t number) {
  return {{2, 0, 0, uint8_t(number >> 16), uint8_t(number >> 8), uint8_t(number)}};
}

TEST(MacTable, OnePortCannotCrowdOutAnother) {
  constexpr PortID kNoisy = 1, kQuiet = 2;
  MacTable table;
  for (size_t i = 0; i < 2 * MacTable::kMaxTotal; ++i) table.Learn(Numbered(i), kNoisy, kStart);
  EXPECT_EQ(table.size(), MacTable::kMaxPerPort);

  table.Learn(Numbered(999'999), kQuiet, kStart);
  EXPECT_TRUE(table.Find(Numbered(999'999), kStart));

  // A station that moves to a full port must not keep pointing at the old one.
  table.Learn(Numbered(999'999), kNoisy, kStart);
  EXPECT_FALSE(table.Find(Numbered(999'999), kStart));
}

TEST(MacTable, IsBoundedInTotalAndAgeingMakesRoom) {
  MacTable table;
  for (size_t i = 0; i < 2 * MacTable::kMaxTotal; ++i) {
    table.Learn(Numbered(i), i % 100, kStart);
  }
  EXPECT_EQ(table.size(), MacTable::kMaxTotal);

  const auto later = kStart + MacTable::kAgeingTime;
  table.Learn(Numbered(0), 0, later - std::chrono::seconds(1));
  EXPECT_TRUE(table.Find(Numbered(0), later));
  EXPECT_FALSE(table.Find(Numbered(1), later));

  table.Learn(Numbered(999'999), 0, later);
  EXPECT_TRUE(table.Find(Numbered(999'999), later));
  EXPECT_EQ(table.size(), 2u);
}

}  // namespace
}  // namespace tormel::vnet
