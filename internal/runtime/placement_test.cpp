/*
 * Checks the list parser, the complement and the dealing out of processors on plain values, so no
 * engine or real affinity is involved.
 */
#include "internal/runtime/placement.h"

#include "test/support/expect.h"

namespace tormel::runtime {
namespace {

using namespace test;
using ::testing::ElementsAre;

TEST(Placement, ReadsProcessorLists) {
  const std::pair<std::string, CPUList> accepted[] = {
      {"2-3,6", {2, 3, 6}},
      {" 4 ", {4}},
      {"2,,2,1", {2, 2, 1}},
      {"1 - 2", {1, 2}},
      {"1022-9223372036854775807", {1022, 1023}},
      {"4294967296-4294967299", {1024}},
  };
  for (const auto& [text, cpus] : accepted) EXPECT_EQ(Must(ParseCPUList(text)), cpus) << text;

  // Each item adds 1024 entries, so the limit of 8 * 1024 is passed at the ninth and the rest are
  // not read.
  std::string endless;
  for (int i = 0; i < 100; ++i) endless += "0-1023,";
  const std::pair<std::string, std::string> refused[] = {
      {",", "no cpus named"},
      {"3-1", R"("3-1" is not a cpu range)"},
      {"1-2-3", R"("1-2-3" is not a cpu range)"},
      {"-2", R"("" is not a cpu number)"},
      {"1,x", R"("x" is not a cpu number)"},
      {endless, "too many cpus named"},
  };
  for (const auto& [text, message] : refused) EXPECT_THAT(ParseCPUList(text), FailsWith(message));
}

TEST(Placement, LeavesTheVCPUsTheRestOfTheAllowedSet) {
  // 0 and 9 are reserved but not allowed, and must make no difference.
  EXPECT_THAT(ComplementCPUs({4, 5, 6, 7}, {7, 0, 9}), ElementsAre(4, 5, 6));
}

TEST(Placement, DealsReservedProcessorsOutInThreadOrder) {
  EXPECT_THAT(AssistPlacement({{"vsap0", 10}}, {4, 5}, 7), ElementsAre(Placement{10, {4, 5}}));
  // The threads come in the reverse of their order. Sorted as text, "vsap10" would precede "vsap2"
  // and the processors would be swapped.
  EXPECT_THAT(AssistPlacement({{"other", 30}, {"vsap10", 20}, {"vsap2", 10}}, {4, 5}, 7),
              ElementsAre(Placement{10, {5}}, Placement{20, {4}}, Placement{30, {5}}));
}

}  // namespace
}  // namespace tormel::runtime
