#include "cmd/tormel/client.h"

#include <gtest/gtest.h>

#include "cmd/tormel/reindent.h"

namespace tormel::cli {
namespace {

TEST(ReindentTest, KeepsTokensAndLaysOutTheNesting) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"1e400", "1e400"},
      {" \"a\\/b\\ud83d\" ", "\"a\\/b\\ud83d\""},
      {"{\"b\":{},\"a\":[{}]}", "{\n  \"b\": {},\n  \"a\": [\n    {}\n  ]\n}"},
      {"[1,\n\t2 ]\r\n", "[\n  1,\n  2\n]"},
      {"{\"k\" : -12.5E-3}", "{\n  \"k\": -12.5E-3\n}"},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"[1,]", std::nullopt},
      {"{\"a\":1,}", std::nullopt},
      {"{1:2}", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {"-", std::nullopt},
      {"+1", std::nullopt},
      {"tru", std::nullopt},
      {"\"tab\there\"", std::nullopt},
      {"\"\\x\"", std::nullopt},
      {"\"\\u12g4\"", std::nullopt},
      {"\"open", std::nullopt},
      {"[] []", std::nullopt},
      {std::string(100000, '['), std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(Reindent(text), expected) << text.substr(0, 40);
  }
}

TEST(EscapeSegmentTest, NothingCanLeaveTheSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"part-0a1b_c.d~", "part-0a1b_c.d~"}, {"a/../b", "a%2F..%2Fb"}, {"?", "%3F"},
      {"#", "%23"},  {"..", "%2E%2E"}, {".", "%2E"}, {"...", "..."}, {"a b%", "a%20b%25"},
      {"\xc3\xa9", "%C3%A9"},
  };
  for (const auto& [segment, escaped] : cases) EXPECT_EQ(EscapeSegment(segment), escaped);
}

TEST(SendsInTheClearTest, OnlyPlainHttpOffThisMachine) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8676", false}, {"http://localhost:8676", false},
      {"HTTP://LOCALHOST/", false},     {"http://[::1]:8676", false},
      {"http://127.8.9.1", false},      {"https://10.0.0.2:8676", false},
      {"http://10.0.0.2:8676", true},   {"http://daemon.example", true},
      {"http://127.0.0.1.example", true}, {"http://localhost@10.0.0.2/", true},
      {"http://[2001:db8::1]:80", true},
  };
  for (const auto& [url, clear] : cases) EXPECT_EQ(SendsInTheClear(url), clear) << url;
}

}  // namespace
}  // namespace tormel::cli
