/*
 * Runs one table of samples through Matches in three ways: as written, with a stray byte or line
 * end attached, and next to megabyte-long inputs. A row added to the table therefore takes part in
 * all three tests. Each row needs at least one accepted text, because the second test takes the
 * last of them as its starting point.
 */
#include "pkg/domain/patterns.h"

#include "test/support/expect.h"

namespace tormel::domain {
namespace {

using namespace std::string_literals;

struct Examples {
  Pattern pattern;
  std::vector<std::string> accepted;
  std::vector<std::string> refused;
};

// Builds texts that sit exactly on a length limit: Letters(63) is the longest kID accepted, and
// Letters(64) is the first one refused.
std::string Letters(size_t count) { return std::string(count, 'a'); }

// The refused texts mostly break one rule each. For kDevNo, "fe.4.0100" has a middle digit above
// 3, "fe.0.100" is one digit short, and "fex0x0100" shows that the dots in the expression are
// escaped.
const Examples kExamples[] = {
    {Pattern::kID, {"dasd0", "a-1", Letters(63)}, {"", "d0", "0abc", "Dasd0", "a_b", Letters(64)}},
    {Pattern::kUUID,
     {"6f1c2a34-5b6d-1e7f-0a90-b1c2d3e4f506"},
     {"6F1C2A34-5b6d-4e7f-8a90-b1c2d3e4f506", "6f1c2a345b6d4e7f8a90b1c2d3e4f506"}},
    {Pattern::kLockReason, {"m", "move-2", Letters(32)}, {"", "Move", "-m", Letters(33)}},
    {Pattern::kDisplayName,
     {"7", "My Node_1.a-b", Letters(63)},
     {"", " a", "a,b", "né", Letters(64)}},
    {Pattern::kFileName, {"root.img", Letters(128)}, {"", "..", ".a", "a/b", "a,b", Letters(129)}},
    {Pattern::kDevNo,
     {"fe.0.0100", "00.3.ffff", "0a.1.abcd"},
     {"FE.0.0100", "fe.4.0100", "fe.0.100", "fe.0.0100 ", "fex0x0100"}},
    {Pattern::kS370DevNo, {"390", "00c"}, {"00C", "0390", "9"}},
    {Pattern::kHostInterface, {"eth0.10", "a@b:1_-", Letters(15)}, {"", "a b", "a/b", Letters(16)}},
    {Pattern::kMAC,
     {"02:ab:00:00:00:01"},
     {"02:AB:00:00:00:01", "02:00:00:00:01", "02-00-00-00-00-01"}},
    {Pattern::kHostname,
     {"a", "web-1.Example.org", Letters(63) + "." + Letters(63)},
     {"", "-a", "a-", "a..b", "a.", "a_b", Letters(64)}},
    {Pattern::kGuestUser, {"_svc", "u-1", Letters(32)}, {"", "Root", "1u", Letters(33)}},
    {Pattern::kLoadParameter, {"", "0a82 .M1"}, {"123456789", "a,b"}},
    {Pattern::kHostOrAddress,
     {"192.0.2.10", "[fd00::1]", "fd00::1", "node-1.lan"},
     {"", "-node", "node_1"}},
    {Pattern::kCPUList, {"3", "2-3", "1,3-5"}, {"", "1, 3", "1-", "1,"}},
    {Pattern::kISCSIName,
     {"iqn.2026-09.com.example", "iqn.2026-09.com.example:Disk_1", "eui.0123456789ABCDEF",
      "naa." + Letters(32)},
     {"iqn.2026-9.com", "iqn.2026-09.Com", "iqn.2026-09.com:a,b", "eui.0123",
      "naa." + Letters(33)}},
    {Pattern::kPortal,
     {"san", "192.0.2.5:3260", "[fd00::1]:99999"},
     {"", "fd00::1", "san:", "san:123456"}},
    {Pattern::kLUN, {"lun0", "lun99999"}, {"lun", "lun00", "lun100000", "LUN1"}},
    {Pattern::kISCSIUser, {"a.b_c@d-e", Letters(64)}, {"", "a,b", Letters(65)}},
    {Pattern::kVolumeName, {"V.1_a-b", Letters(64)}, {"", ".a", "a/b", Letters(65)}},
};

TEST(Patterns, AcceptAndRefuseTheirExamples) {
  for (const auto& [pattern, accepted, refused] : kExamples) {
    // The text is streamed into the assertion so that a failure names the sample, which the loop
    // would otherwise hide.
    for (const std::string& text : accepted) EXPECT_TRUE(Matches(pattern, text)) << text;
    for (const std::string& text : refused) EXPECT_FALSE(Matches(pattern, text)) << text;
  }
}

TEST(Patterns, NothingCanHideBehindALineEndOrANul) {
  for (const Examples& examples : kExamples) {
    const std::string& good = examples.accepted.back();
    // The s suffix keeps the literal's full length, so both the NUL and the x are appended. As a
    // plain C string it would end at the NUL, add nothing, and leave an acceptable text.
    for (const std::string& text : {good + "\n", "\n" + good, good + "\0x"s, good + "\xff"}) {
      EXPECT_FALSE(Matches(examples.pattern, text)) << text;
    }
  }
}

// A backtracking matcher overflows its stack on these, or never finishes.
TEST(Patterns, RefuseAMegabyteOfAlmostMatchingText) {
  // The units repeat what the expressions loop over: plain letters, dotted labels and
  // comma-separated numbers. In the loop condition the shift binds before the comparison, so text
  // grows to at least 1,048,576 bytes.
  for (std::string_view unit : {"a", "a.", "1,"}) {
    std::string text;
    while (text.size() < 1 << 20) text += unit;
    // No expression accepts an exclamation mark, so the text must be refused however well the part
    // before it fits.
    text += '!';
    for (const Examples& examples : kExamples) EXPECT_FALSE(Matches(examples.pattern, text));
  }
}

}  // namespace
}  // namespace tormel::domain
