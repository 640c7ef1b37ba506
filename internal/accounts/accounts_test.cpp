/*
 * Checks the parser on made-up files with good and malformed lines, then on the host's own files.
 */
#include "internal/accounts/accounts.h"

#include "test/support/expect.h"

namespace tormel::accounts {
namespace {

using ::testing::ElementsAre;
using test::Must;

TEST(AccountsTest, ParsesAccountsWithTheirGroups) {
  // Eight lines give three accounts: the comment, the plus and minus entries, the empty name and
  // the line with three fields are dropped.
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "  # a comment\n"
      "+nis\n"
      "-other\n"
      ":x:5:5::/:/bin/sh\n"
      "short:x:6\n"
      "alice:x:1000:1000:Alice: the admin:/home/alice:/bin/bash\n"
      "bob:x:01001:4242::/home/bob:/bin/sh\n";
  // Id 998 occurs twice, so the second line's only member, bob, counts and alice loses that group.
  const std::string group =
      "root:x:0:\n"
      "alice:x:1000:\n"
      "tormel-admins:x:998:bob,alice,alice\n"
      "wheel:x:10:alice\n"
      "tormel-admins-again:x:998:bob\n"
      "bad\n";
  const std::vector<Account> accounts = Must(Parse(passwd, group));
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].Username, "root");
  EXPECT_THAT(accounts[0].Groups, ElementsAre("root"));
  EXPECT_EQ(accounts[1].Username, "alice");
  // A later line of the same id replaces the first, but keeps its place in the order.
  EXPECT_THAT(accounts[1].Groups, ElementsAre("alice", "wheel"));
  // The leading zero survives because ids are never turned into numbers.
  EXPECT_EQ(accounts[2].UID, "01001");
  // No group of id 4242: no primary group, but the membership still counts.
  EXPECT_THAT(accounts[2].Groups, ElementsAre("tormel-admins-again"));
  EXPECT_TRUE(accounts[2].In("tormel-admins-again"));
  EXPECT_FALSE(accounts[2].In("Tormel-admins-again"));
}

TEST(AccountsTest, AnOverlongLineIsAnError) {
  // 70000 characters exceed the limit of 65536.
  const std::string long_line = "x:x:1:1:" + std::string(70000, 'c') + ":/:/bin/sh\n";
  EXPECT_FALSE(Parse(long_line, "").ok());
  // Fails even without accounts, since the group text is parsed first.
  EXPECT_FALSE(Parse("", "g:x:1:" + std::string(70000, 'm') + "\n").ok());
}

TEST(AccountsTest, TheSystemFilesHoldRoot) {
  const std::vector<Account> accounts = Must(System());
  ASSERT_FALSE(accounts.empty());
  // Relies on the host listing root first.
  EXPECT_EQ(accounts.front().Username, "root");
}

}  // namespace
}  // namespace tormel::accounts
