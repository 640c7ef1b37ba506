/*
 * Checks option parsing through a printable form of the resulting items, and command splitting
 * through the list of words.
 */
#include "engine/platform/option_list.h"

#include "test/support/expect.h"

namespace tormel::engine {
namespace {

// Returns either the items as "<key|value>" or the error message, so one comparison covers both
// outcomes.
std::string parsed(std::string_view text, std::string_view implied_key = "type") {
  OptionList list;
  EngineError error;
  if (!list.parse(text, implied_key, error)) return error.message();
  std::string shown;
  for (const auto& [key, value] : list.items()) shown += fmt::format("<{}|{}>", key, value);
  return shown;
}

TEST(OptionListTest, SplitsAtSingleCommasOnly) {
  EXPECT_EQ(parsed("socket,id=a,host="), "<type|socket><id|a><host|>");
  // The three commas after "b" are a literal comma and a separator, so the value ends in a comma
  // and "x" starts a new item.
  EXPECT_EQ(parsed("path=/a,,b,,,x=1"), "<path|/a,b,><x|1>");
  EXPECT_EQ(parsed("path=/a,,server=off"), "<path|/a,server=off>");
  EXPECT_EQ(parsed("bridge,helper=/h --vlan=3"), "<type|bridge><helper|/h --vlan=3>");
  EXPECT_EQ(parsed("user,hostfwd=1,hostfwd=2"), "<type|user><hostfwd|1><hostfwd|2>");
}

TEST(OptionListTest, RefusesItemsWithoutAKey) {
  EXPECT_EQ(parsed("socket,server"), "expected key=value, not 'server'");
  EXPECT_EQ(parsed("socket,=on"), "expected key=value, not '=on'");
  // A trailing comma opens an empty item, which has no key.
  EXPECT_EQ(parsed("socket,"), "expected key=value, not ''");
  // With no implied key, even the first item needs "=".
  EXPECT_EQ(parsed("none", ""), "expected key=value, not 'none'");
}

TEST(CommandWordsTest, OnlyBlanksAndSingleQuotesAreSpecial) {
  std::vector<std::string> words;
  EngineError error;
  ASSERT_TRUE(
      split_command_words("/h  --vlan=10 '--trunks=20-22;30' $(id);x '' 'a b'", words, error));
  EXPECT_THAT(words,
              ::testing::ElementsAre("/h", "--vlan=10", "--trunks=20-22;30", "$(id);x", "", "a b"));
  EXPECT_FALSE(split_command_words("/h '--trunks=1", words, error));
  // Blanks alone make no word, which is an error just like the open quote above.
  EXPECT_FALSE(split_command_words(" ", words, error));
}

}  // namespace
}  // namespace tormel::engine
