/*
 * Compares both code page 037 tables with what the iconv tool gives for the same bytes.
 */
#include "engine/hw/s370x/ebcdic.h"

#include <numeric>

#include "pkg/base/text.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::engine::s370x {
namespace {

TEST(EbcdicTest, BothTablesAgreeWithIconv) {
  // Holds each byte value at its own index, so iconv's output is itself a table.
  std::string all(256, '\0');
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(test::RunTool({"iconv", "-f", "IBM037", "-t", "ISO-8859-1"}, all),
            AsText(ebcdic037_to_ascii));
  EXPECT_EQ(test::RunTool({"iconv", "-f", "ISO-8859-1", "-t", "IBM037"}, all),
            AsText(ascii_to_ebcdic037));
}

}  // namespace
}  // namespace tormel::engine::s370x
