/*
 * Tests the quoting against fixed text and against a real shell, and the path check against
 * characters that a word list would treat specially.
 */
#include "internal/launcher/shell_quote.h"

#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::launcher {
namespace {

TEST(Quote, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::string> arguments = {"/x/engine", "-name", "guest=a b", "",
                                              "it's",      "é",     "@%_+=:,./-"};
  EXPECT_EQ(Quote(arguments), R"(/x/engine -name 'guest=a b' '' 'it'\''s' 'é' @%_+=:,./-)");
}

TEST(Quote, ShellReadsBackTheSameWords) {
  std::vector<std::string> words = {"", "''", "$(echo x)", "`echo x`", "/*", "~root"};
  // Byte 0 is left out because no argument can contain it.
  for (int byte = 1; byte < 256; ++byte) words.emplace_back(1, byte);
  const std::string printed = test::RunTool({"sh", "-c", R"(printf '%s\0' )" + Quote(words)});
  const std::string nul(1, '\0');
  // That also makes it a separator that cannot be mistaken for part of a word; printf writes one
  // after the last word too.
  EXPECT_EQ(printed, Join(words, nul) + nul);
}

TEST(CheckEnginePath, RefusesWhatWouldChangeAWordList) {
  EXPECT_OK(CheckEnginePath("/opt/tormel-0.1+git_2/bin/tormel-system-s390x"));
  for (char unsafe : std::string_view(" \t\n;&|$`'\"\\*?(<#\xc3")) {
    EXPECT_FALSE(CheckEnginePath(fmt::format("/opt/a{}b/bin/engine", unsafe)).ok()) << unsafe;
  }
}

}  // namespace
}  // namespace tormel::launcher
