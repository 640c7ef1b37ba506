/*
 * Feeds each text through ParseTrunks and FormatTrunks and compares the outcome with one string.
 */
#include "pkg/domain/trunks.h"

#include "test/support/expect.h"

namespace tormel::domain {
namespace {

TEST(Trunks, ReadIntoTheirCanonicalFormOrAnError) {
  // The second text is the canonical form if the first one parses, otherwise the exact error
  // message. 65546 is there because it would become 10 if it were cut to 16 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {" ;, ", ""},
      {"1-4094", "1-4094"},
      {"7;5-6", "5-7"},
      {"10,12-20;11 30-31,31", "10-20;30-31"},
      {"1-100,5-6,102,+9", "1-100;102"},
      {"0", R"("0" is not a VLAN: VLANs run from 1 to 4094)"},
      {"1-4095", R"("4095" is not a VLAN: VLANs run from 1 to 4094)"},
      {"65546", R"("65546" is not a VLAN: VLANs run from 1 to 4094)"},
      {"-5", R"("" is not a VLAN: VLANs run from 1 to 4094)"},
      {"1-2-3", R"("2-3" is not a VLAN: VLANs run from 1 to 4094)"},
      {"5'x", R"("5'x" is not a VLAN: VLANs run from 1 to 4094)"},
      {"20-10", R"("20-10": a range runs from the lower VLAN to the higher)"},
  };
  for (const auto& [text, expected] : cases) {
    const auto ranges = ParseTrunks(text);
    EXPECT_EQ(ranges.ok() ? FormatTrunks(*ranges) : ranges.error().message(), expected);
  }
}

}  // namespace
}  // namespace tormel::domain
