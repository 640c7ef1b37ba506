/*
 * Checks address parsing and message rendering without a network. Most tests start from Sample,
 * change one field, render with Bytes and compare the header block or the part that BodyOf cuts
 * out. Values that differ from run to run, such as the ID and the local time, are matched by
 * pattern.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "internal/mail/mail.h"
#include "pkg/base/text.h"
#include "test/support/expect.h"

namespace tormel::mail {
namespace {

using test::FailsWith;
using test::Must;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

Message Sample() {
  // The fixed date falls in November 2023, far from a change of year, so the year in the expected
  // Date header holds in every time zone.
  return {.From = "TORMEL <tormel@mail.example>", .To = "ops@example.org", .Subject = "hi",
          .Body = "x", .Date = Time::FromUnix(1700000000)};
}

// The part after the empty line.
std::string BodyOf(const std::string& rendered) {
  // Cuts at the first empty line, so empty lines within the body stay in the result.
  return rendered.substr(rendered.find("\r\n\r\n") + 4);
}

TEST(ParseAddress, AcceptsMailboxesAndRefusesTheRest) {
  const struct {
    std::string text;
    std::string name;     // Empty with an empty mailbox: refused.
    std::string mailbox;
  } cases[] = {
      {"ops@example.org", "", "ops@example.org"},
      {"  ops@example.org ", "", "ops@example.org"},
      {"<ops@example.org>", "", "ops@example.org"},
      {"TORMEL <tormel@mail.example>", "TORMEL", "tormel@mail.example"},
      {"\"Ops, Night\" <ops@example.org>", "Ops, Night", "ops@example.org"},
      {"Zoë Ärger <zoe@example.org>", "Zoë Ärger", "zoe@example.org"},
      {"first.last+tag@sub.example.org", "", "first.last+tag@sub.example.org"},
      {"\"a b\"@example.org", "", "\"a b\"@example.org"},
      {"\"ab\"@example.org", "", "ab@example.org"},
      {"ops@[192.0.2.1]", "", "ops@[192.0.2.1]"},
      {"", "", ""},
      {"ops", "", ""},
      {"ops@", "", ""},
      {"@example.org", "", ""},
      {"a..b@example.org", "", ""},
      {".a@example.org", "", ""},
      {"a b@example.org", "", ""},
      {"ops@example.org, two@example.org", "", ""},
      {"Name <ops@example.org", "", ""},
      {"Name ops@example.org", "", ""},
      {"ops@example.org (comment)", "", ""},
      {"ops\r\n@example.org", "", ""},
      {"\"a\r\nBcc: x\"@example.org", "", ""},
      {"Name\r\nBcc: x <ops@example.org>", "", ""},
  };
  // Refused inputs are checked for failure alone; the wording of the parser's error is left open.
  for (const auto& each : cases) {
    Result<Address> parsed = ParseAddress(each.text);
    if (each.mailbox.empty()) {
      EXPECT_FALSE(parsed.ok()) << Quote(each.text);
      continue;
    }
    // Has to be an ASSERT, since the next lines dereference the result.
    ASSERT_TRUE(parsed.ok()) << Quote(each.text) << ": " << parsed.error();
    EXPECT_EQ(parsed->Name, each.name) << each.text;
    EXPECT_EQ(parsed->Mailbox, each.mailbox) << each.text;
  }
}

TEST(Message, HeadersInOrderWithQuotedAndEncodedNames) {
  Message message = Sample();
  message.From = "\"Night \\\"Ops\\\"\" <night@mail.example>";
  message.To = "Zoë Ärger <zoe@example.org>";
  message.Subject = "Grüße";
  const std::string rendered = Must(message.Bytes());
  // Adding 2 keeps the CR LF of the last header and leaves out the one that forms the empty line,
  // so the pattern can end right after the last header.
  const std::string head = rendered.substr(0, rendered.find("\r\n\r\n") + 2);
  EXPECT_THAT(head, ContainsRegex("^Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} 2023 "
                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [-+][0-9]{4}\r\n"
                                  "Message-ID: <[0-9a-f]{32}@mail\\.example>\r\n"
                                  "From: \"Night \\\\\"Ops\\\\\"\" <night@mail\\.example>\r\n"
                                  "To: =\\?utf-8\\?b\\?[A-Za-z0-9+/=]+\\?= <zoe@example\\.org>\r\n"
                                  "Subject: Grüße\r\n"
                                  "MIME-Version: 1\\.0\r\n"
                                  "Content-Type: text/plain; charset=UTF-8\r\n"
                                  "Content-Transfer-Encoding: 8bit\r\n$"));
}

TEST(Message, LongNonASCIINamesBecomeSeveralShortWords) {
  Address address{"", "a@b.c"};
  // Forty two-byte letters are 80 bytes, or 108 characters in Base64, which is too long for a
  // single encoded word.
  for (int i = 0; i < 40; ++i) address.Name += "ä";
  const std::string text = address.String();
  for (size_t start = 0; (start = text.find("=?", start)) != std::string::npos;) {
    // Starts the search behind the ten characters of "=?utf-8?b?", so the end mark is not looked
    // for inside the opening.
    const size_t end = text.find("?=", start + 10);
    ASSERT_NE(end, std::string::npos);
    // RFC 2047 allows an encoded word 75 characters, its delimiters included.
    EXPECT_LE(end + 2 - start, 75u);
    start = end + 2;
  }
  // Also proves that at least one encoded word was written, as the loop above passes on text
  // without one.
  EXPECT_THAT(text, EndsWith("?= <a@b.c>"));
}

TEST(Message, BodyLineEndsBecomeCRLF) {
  const struct {
    std::string body;
    std::string rendered;
  } cases[] = {
      {"one\ntwo", "one\r\ntwo\r\n"},
      {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"", "\r\n"},
      {"lone\rcr", "lone\rcr\r\n"},
      {"mixed\r\nand\nend\n\n", "mixed\r\nand\r\nend\r\n\r\n"},
  };
  // The lone CR comes through unchanged, and a body that already ends in CR LF gets no second one.
  for (const auto& each : cases) {
    Message message = Sample();
    message.Body = each.body;
    EXPECT_EQ(BodyOf(Must(message.Bytes())), each.rendered) << Quote(each.body);
  }
}

TEST(Message, RefusesBadAddressesAndSubjects) {
  Message bad_from = Sample();
  bad_from.From = "nobody";
  // The prefix tells which of the two addresses was refused; the parser's reason after it is not
  // pinned down.
  EXPECT_THAT(bad_from.Bytes(), FailsWith(StartsWith("from address \"nobody\": ")));
  Message bad_to = Sample();
  bad_to.To = "a@b, c@d";
  EXPECT_THAT(bad_to.Bytes(), FailsWith(StartsWith("recipient address \"a@b, c@d\": ")));
  Message bad_subject = Sample();
  // Written out as it stands, the text after the line break would become a header line of its own.
  bad_subject.Subject = "hi\nBcc: everyone@example.org";
  EXPECT_THAT(bad_subject.Bytes(), FailsWith("the subject contains a line break"));
}

TEST(Message, FreshMessageIDsAndTheMomentOfRendering) {
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.insert(Must(MessageID("a@host.example")));
  // A repeated ID would leave the set smaller than the number of calls.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_THAT(*ids.begin(), ContainsRegex("^<[0-9a-f]{32}@host\\.example>$"));

  Message undated = Sample();
  // Sample sets a date, so it has to be put back to the zero time for Bytes to take the current
  // one.
  undated.Date = Time();
  // The first 16 characters, as in "Mon, 02 Jan 2006", leave out the time of day, so seconds that
  // pass between the two calls do not matter.
  EXPECT_THAT(Must(undated.Bytes()), HasSubstr(FormatDate(Time::Now()).substr(0, 16)));
}

}  // namespace
}  // namespace tormel::mail
