/*
 * Runs the parsers and classifiers over tables of texts, and prints the text that failed. Accepted
 * forms are mostly checked by writing them back or comparing addresses.
 */
#include "pkg/netaddr/netaddr.h"

#include "test/support/expect.h"

namespace tormel::netaddr {
namespace {

using namespace std::string_view_literals;

TEST(IP, ReadsStrictlyAndWritesCanonically) {
  EXPECT_EQ(IP::Parse("FD00:0::01%eth0").value().String(), "fd00::1%eth0");
  EXPECT_EQ(IP::Parse("::ffff:c000:201").value().Unmap(), IP::FromV4({192, 0, 2, 1}));
  EXPECT_NE(IP::Parse("::ffff:192.0.2.1"), IP::Parse("192.0.2.1"));
  for (std::string_view text :
       {""sv, "host"sv, "127.1"sv, "010.0.0.1"sv, "1.2.3.256"sv, " ::1"sv, "[::1]"sv,
        "1.2.3.4%eth0"sv, "::1%"sv, "::1%a\n"sv, "1.2.3.4\0x"sv}) {
    EXPECT_FALSE(IP::Parse(text)) << text;
  }
}

TEST(IP, ClassifiesMappedAddressesLikeTheirIPv4Form) {
  // "7f00::1" starts with the byte 127 and so shows that the IPv4 loopback rule is not applied to
  // IPv6.
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "any"},     {"::", "any"},        {"::ffff:0.0.0.0", "any"},
      {"127.9.9.9", "loop"},  {"::1", "loop"},      {"::ffff:127.0.0.1", "loop"},
      {"239.0.0.1", "multi"}, {"ff02::1", "multi"}, {"::ffff:224.0.0.1", "multi"},
      {"240.0.0.1", ""},      {"7f00::1", ""},      {"0.0.0.1", ""}};
  for (const auto& [text, expected] : cases) {
    const IP ip = IP::Parse(text).value();
    // The names are joined, so an address that fell into two classes would give "anyloop" or the
    // like and fail.
    EXPECT_EQ(fmt::format("{}{}{}", ip.IsUnspecified() ? "any" : "", ip.IsLoopback() ? "loop" : "",
                          ip.IsMulticast() ? "multi" : ""),
              expected)
        << text;
  }
}

TEST(Prefix, NeedsALengthThatFitsTheAddress) {
  EXPECT_EQ(Prefix::Parse("192.0.2.10/32").value().bits, 32);
  EXPECT_EQ(Prefix::Parse("fd00::2/128").value().address, IP::Parse("fd00::2"));
  for (const char* text :
       {"192.0.2.10", "192.0.2.10/", "192.0.2.10/33", "192.0.2.10/-1", "::1/129", "fe80::1%a/64"}) {
    EXPECT_FALSE(Prefix::Parse(text)) << text;
  }
}

TEST(HostPort, SplitsOnlyWhatIsUnambiguous) {
  for (const char* text : {"host:80", ":80", "host:", "[fd00::1]:80"}) {
    const HostPort split = SplitHostPort(text).value();
    // Joining must restore the exact text, including the brackets that the split removed.
    EXPECT_EQ(JoinHostPort(split.host, split.port), text);
  }
  for (const char* text : {"host", "fd00::1", "[fd00::1]", "[::1]x:80", "[:80", "a]:80", "a:[80"}) {
    EXPECT_FALSE(SplitHostPort(text)) << text;
  }
}

}  // namespace
}  // namespace tormel::netaddr
