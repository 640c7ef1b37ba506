/*
 * Runs API tokens, sessions and password reset links against a database on disk, checking both the
 * answers and the rows and bytes left behind. The text returned by a New call is what the later
 * calls take to find the row again. Tests pass in times derived from one fixed instant, so a limit
 * can be probed to the nanosecond without sleeping. Direct SQL is used where a state has to be
 * planted or inspected behind the store's back.
 */
#include "internal/store/store_fixture.h"
#include "pkg/base/file.h"

namespace tormel::store {
namespace {

using ::testing::FieldsAre;

class CredentialStoreTest : public StoreFixture {
 protected:
  // A session counts as last used at its creation until it is touched, which the purge test relies
  // on. It expires an hour after `created`, not after `now`.
  std::string NewSession(std::string_view user, Time created) {
    return Must(credentials.NewSession(ctx, user, "192.0.2.1", created, created + 1h));
  }
  std::string NewReset(std::string_view user) {
    return Must(credentials.NewPasswordReset(ctx, user, "192.0.2.1", now, now + 1h));
  }

  // A whole second, whose shortest text would sort after that of every fraction of it.
  const Time now = Time::FromUnix(1'800'000'000);
};

TEST_F(CredentialStoreTest, OnlyTheNewestAPITokenVerifies) {
  EXPECT_FALSE(Must(credentials.HasAPIToken(ctx)));
  // Has the right length and alphabet, so it passes the shape check and meets the case where no
  // verifier is stored: a plain no, not an error.
  EXPECT_FALSE(Must(credentials.VerifyAPIToken(ctx, std::string(43, 'A'))));

  std::string first = Must(credentials.NewAPIToken(ctx));
  EXPECT_TRUE(Must(credentials.HasAPIToken(ctx)));
  EXPECT_TRUE(Must(credentials.VerifyAPIToken(ctx, first)));
  EXPECT_THAT(Text("SELECT value FROM settings WHERE key = 'api_token_verifier'"),
              ::testing::MatchesRegex(R"(pbkdf2-sha256\$210000\$[^$]{22}\$[^$]{43})"));

  // As `tormeld -new-token` does it, beside the running daemon.
  std::string second = Must(CredentialStore(*Must(Open(ctx, path))).NewAPIToken(ctx));
  // The replacement was written through another connection. A verifier remembered by `credentials`
  // would still accept the first token here.
  EXPECT_FALSE(Must(credentials.VerifyAPIToken(ctx, first)));
  EXPECT_TRUE(Must(credentials.VerifyAPIToken(ctx, second)));
}

TEST_F(CredentialStoreTest, MisshapenAPITokenNeverReachesTheDatabase) {
  // With the database closed, a query would fail and Must would not accept it. An answer of false
  // therefore comes from the token's shape alone.
  ASSERT_OK(database->Close());
  const std::string stem(42, 'A');
  // Covers 42 and 44 characters, then the right length of 43 ending in a character outside the
  // accepted alphabet.
  for (const std::string& token : {stem, stem + "AA", stem + "+", stem + "/", stem + "="}) {
    EXPECT_FALSE(Must(credentials.VerifyAPIToken(ctx, token))) << token;
  }
  // The counterpart: a well-formed token does get as far as the closed database, so the loop above
  // is not passing for some other reason.
  EXPECT_FALSE(credentials.VerifyAPIToken(ctx, stem + "A").ok());
}

TEST_F(CredentialStoreTest, NoTokenIsWrittenToDisk) {
  const std::string tokens[] = {Must(credentials.NewAPIToken(ctx)), NewSession("ann", now),
                                NewReset("bob")};
  // In WAL mode recent commits may still be only in the -wal file, so both files are searched.
  std::string on_disk = Must(ReadFile(path)) + Must(ReadFile(path + "-wal"));
  // Finding the address shows that the rows really are in the bytes searched; without it the
  // absence of the tokens would prove nothing.
  ASSERT_NE(on_disk.find("192.0.2.1"), on_disk.npos);
  for (const std::string& token : tokens) EXPECT_EQ(on_disk.find(token), on_disk.npos);
  // The stored hash must not work as a token itself.
  EXPECT_THAT(credentials.LookupSession(ctx, Text("SELECT token_hash FROM sessions")),
              FailsAs(ErrNotFound));
}

TEST_F(CredentialStoreTest, SessionsAreTouchedAndEndedSinglyOrByUser) {
  std::string first = NewSession("ann", now), second = NewSession("ann", now);
  std::string bobs = NewSession("bob", now);
  ASSERT_OK(credentials.TouchSession(ctx, first, now + 5min));
  // The fields are user, address, creation, last use and expiry. Touching moves only the last use:
  // the expiry stays at one hour.
  EXPECT_THAT(Must(credentials.LookupSession(ctx, first)),
              FieldsAre("ann", "192.0.2.1", now, now + 5min, now + 1h));

  ASSERT_OK(credentials.DeleteSession(ctx, first));
  // Touching a session that has ended succeeds, unlike looking it up, and must not bring the row
  // back.
  EXPECT_OK(credentials.TouchSession(ctx, first, now));
  EXPECT_THAT(credentials.LookupSession(ctx, first), FailsAs(ErrNotFound));
  // Only `second` is left to count, as `first` is already gone. A user without sessions gives 0
  // rather than ErrNotFound.
  EXPECT_EQ(Must(credentials.DeleteUserSessions(ctx, "ann")), 1);
  EXPECT_EQ(Must(credentials.DeleteUserSessions(ctx, "ann")), 0);
  EXPECT_THAT(credentials.LookupSession(ctx, second), FailsAs(ErrNotFound));
  EXPECT_EQ(Must(credentials.LookupSession(ctx, bobs)).LastUsedAt, now);
}

TEST_F(CredentialStoreTest, PurgeTakesOldAndIdleSessionsUpToTheLimits) {
  // Both limits are inclusive: a session exactly on one goes, and one that is 1ns younger stays.
  // The old pair is touched at `now`, so only creation can condemn it; the idle pair is well
  // within the 12 hours, so only idleness can. "nearly old" stays although its one hour ran out
  // long ago, so expiry plays no part.
  const Time created_limit = now - 12h, idle_limit = now - 30min;
  Must(credentials.TouchSession(ctx, NewSession("old", created_limit), now));
  Must(credentials.TouchSession(ctx, NewSession("nearly old", created_limit + 1ns), now));
  NewSession("idle", idle_limit);
  NewSession("nearly idle", idle_limit + 1ns);

  EXPECT_EQ(Must(credentials.PurgeSessions(ctx, created_limit, idle_limit)), 2);
  EXPECT_THAT(Must(raw.List<std::string>("SELECT username FROM sessions ORDER BY 1")),
              ElementsAre("nearly idle", "nearly old"));
}

TEST_F(CredentialStoreTest, OnlyTheNewestResetLinkWorksOnceAndBeforeItsExpiry) {
  // Making the second link for ann withdraws her first. Bob's is unaffected, as the last line of
  // the test shows.
  std::string bobs = NewReset("bob"), withdrawn = NewReset("ann"), link = NewReset("ann");
  EXPECT_THAT(credentials.UsePasswordReset(ctx, withdrawn, now), FailsAs(ErrNotFound));
  // The expiry is exclusive: the link is dead at exactly `now + 1h` and good 1ns before. The
  // refused attempt must not mark it used.
  EXPECT_THAT(credentials.UsePasswordReset(ctx, link, now + 1h), FailsAs(ErrNotFound));
  EXPECT_FALSE(Must(credentials.LookupPasswordReset(ctx, link)).Used);

  // Making a link through the store withdraws the user's earlier one, so a second open link has to
  // be planted by SQL. Using `link` must remove it.
  Run("INSERT INTO password_resets VALUES ('stray', 'ann', '', '9999', NULL, '')");
  EXPECT_OK(credentials.UsePasswordReset(ctx, link, now + 1h - 1ns));
  // Tried at a time well before the expiry, so that only the earlier use can be the reason for the
  // refusal.
  EXPECT_THAT(credentials.UsePasswordReset(ctx, link, now), FailsAs(ErrNotFound));
  EXPECT_EQ(Count("password_resets WHERE token_sha256 = 'stray'"), 0);

  // A new link leaves a used one readable, still marked as used.
  NewReset("ann");
  EXPECT_THAT(Must(credentials.LookupPasswordReset(ctx, link)),
              FieldsAre("ann", now, now + 1h, true, "192.0.2.1"));
  EXPECT_OK(credentials.UsePasswordReset(ctx, bobs, now));
}

TEST_F(CredentialStoreTest, AReleasedLinkWorksAgainUnlessANewerOneWasMade) {
  const std::string link = NewReset("ann");
  // Only a used link can be released.
  EXPECT_THAT(credentials.ReleasePasswordReset(ctx, link), FailsAs(ErrNotFound));
  ASSERT_OK(credentials.UsePasswordReset(ctx, link, now));
  ASSERT_OK(credentials.ReleasePasswordReset(ctx, link));
  EXPECT_FALSE(Must(credentials.LookupPasswordReset(ctx, link)).Used);
  EXPECT_OK(credentials.UsePasswordReset(ctx, link, now));

  const std::string newer = NewReset("ann");
  // `link` is in its used state again, so it is the newer link that blocks the release.
  EXPECT_THAT(credentials.ReleasePasswordReset(ctx, link), FailsAs(ErrNotFound));
  EXPECT_THAT(credentials.UsePasswordReset(ctx, link, now), FailsAs(ErrNotFound));
  EXPECT_OK(credentials.UsePasswordReset(ctx, newer, now));
  EXPECT_THAT(credentials.ReleasePasswordReset(ctx, "unknown"), FailsAs(ErrNotFound));
}

TEST_F(CredentialStoreTest, ResetLinksAreDeletedOrPurgedByExpiry) {
  Must(credentials.UsePasswordReset(ctx, NewReset("ann"), now));
  NewReset("bob");
  std::string deleted = NewReset("cy");
  ASSERT_OK(credentials.DeletePasswordReset(ctx, deleted));
  EXPECT_THAT(credentials.LookupPasswordReset(ctx, deleted), FailsAs(ErrNotFound));

  // The used link is kept until its expiry like the unused one. The limit is inclusive, and the
  // deleted link is not among the 2.
  EXPECT_EQ(Must(credentials.PurgePasswordResets(ctx, now + 1h - 1ns)), 0);
  EXPECT_EQ(Must(credentials.PurgePasswordResets(ctx, now + 1h)), 2);
}

}  // namespace
}  // namespace tormel::store
