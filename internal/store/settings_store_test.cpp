/*
 * Checks through the store's own calls, and through the second connection where those would hide a
 * difference, that only PutSetting moves the change time and that an empty address leaves no
 * profile row.
 */
#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using ::testing::Pair;
using SettingsStoreTest = StoreFixture;

TEST_F(SettingsStoreTest, OnlyPutRecordsTheTimeOfAChange) {
  EXPECT_EQ(Must(settings.GetSetting(ctx, "key")), std::nullopt);
  // An empty value must stay distinct from a key that was never written.
  Must(settings.SetSetting(ctx, "key", ""));
  EXPECT_EQ(Must(settings.GetSetting(ctx, "key")), "");

  Must(settings.PutSetting(ctx, "key", "put", Must(Time::Parse("2026-12-19T17:12:00+01:00"))));
  EXPECT_EQ(Must(settings.GetSetting(ctx, "key")), "put");
  Must(settings.SetSetting(ctx, "key", "set"));
  EXPECT_EQ(Must(settings.GetSetting(ctx, "key")), "set");
  // The time is stored in UTC with nine decimals, so 17:12 at +01:00 reads 16:12. It is still
  // PutSetting's time, although SetSetting wrote last.
  EXPECT_EQ(Text("SELECT updated_at FROM settings"), "2026-12-19T16:12:00.000000000Z");
}

TEST_F(SettingsStoreTest, EmptyAddressRemovesTheProfile) {
  // The order matters: ann's second address replaces her first, bob's profile is created and then
  // removed, and nobody has none to remove.
  for (auto [user, email] : {std::pair("ann", "old@example.org"),
                             {"bob", "bob@example.org"},
                             {"ann", "new@example.org"},
                             {"bob", ""},
                             {"nobody", ""}}) {
    ASSERT_OK(settings.SetUserEmail(ctx, user, email, Time::Now()));
  }
  EXPECT_THAT(Must(settings.UserEmails(ctx)), ElementsAre(Pair("ann", "new@example.org")));
  // UserEmails leaves out rows with an empty address, so only a count of the table shows that
  // bob's row is really gone.
  EXPECT_EQ(Count("user_profiles"), 1);
}

}  // namespace
}  // namespace tormel::store
