/*
 * Checks quoting, signal names, log lines, path handling and random identifiers against fixed
 * expectations. The tests share no state and can run in any order. Exact strings are compared
 * where the output is fixed, and regular expressions where it holds a clock reading or random
 * digits.
 */
#include "pkg/base/text.h"

#include <csignal>

#include "pkg/base/path.h"
#include "pkg/base/random.h"
#include "test/support/captured_log.h"
#include "test/support/expect.h"

namespace tormel {
namespace {

using ::testing::MatchesRegex;

TEST(Quote, EscapesEverythingThatDoesNotShow) {
  EXPECT_EQ(Quote("a \"b\"\\\n\t"), R"("a \"b\"\\\n\t")");
  // The explicit length of 3 keeps the leading NUL, which a conversion from a C string would take
  // as the end.
  EXPECT_EQ(Quote(std::string("\0\x1b\x7f", 3)), R"("\x00\x1b\x7f")");
  EXPECT_EQ(Quote("é\u0085\u2028"), "\"é\\u0085\\u2028\"");
  // An overlong form, a surrogate and a truncated sequence: each of their bytes is escaped by
  // itself.
  EXPECT_EQ(Quote("\xc0\xaf\xed\xa0\x80\xe2\x82"), R"("\xc0\xaf\xed\xa0\x80\xe2\x82")");
}

TEST(SignalName, IsLowerCase) {
  EXPECT_EQ(SignalName(SIGKILL), "killed");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
  EXPECT_EQ(SignalName(200), "signal 200");
}

TEST(Logger, ValuesCannotForgeFieldsOrLines) {
  test::CapturedLog log;
  // The line break must come out escaped, or one call could produce two log lines.
  log.logger().Warn("two words", "plain", 7, "empty", "", "pair", "a=b", "line", "x\ny", "wait",
                    2s);
  EXPECT_THAT(log.text(), MatchesRegex(R"(time=[-0-9]{10}T[:.0-9]{12}Z level=WARN msg="two words" )"
                                       R"(plain=7 empty="" pair="a=b" line="x\\ny" wait=2s)"
                                       "\n"));
}

TEST(Path, CleansLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},       {"//", "/"},           {"/a//b/./c/", "/a/b/c"},
      {"/../a", "/a"}, {"a/../../b", "../b"}, {"../../a/..", "../.."},
  };
  for (auto [path, clean] : cases) EXPECT_EQ(CleanPath(path), clean);
  EXPECT_EQ(JoinPath("/a", "", "/b"), "/a/b");
  EXPECT_EQ(DirName("name"), ".");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_TRUE(PathWithin("/etc/x", "/etc"));
  // A bare prefix comparison would accept this path; the match has to end at a component.
  EXPECT_FALSE(PathWithin("/etcetera", "/etc"));
}

TEST(Random, IdentifiersHaveTheirShapes) {
  EXPECT_THAT(NewID("pool"), MatchesRegex("pool-[0-9a-f]{16}"));
  EXPECT_NE(NewID("pool"), NewID("pool"));
  EXPECT_THAT(NewUUID(),
              MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

}  // namespace
}  // namespace tormel
