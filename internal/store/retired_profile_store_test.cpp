/*
 * Puts rows straight into the retired tables with SQL, then lists them, drops the tables twice and
 * opens the database again.
 */
#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using namespace domain;

class RetiredProfileStoreTest : public StoreFixture {
 protected:
  RetiredProfileStoreTest() {
    PutNode(test::ValidNode());
    Must(definitions.PutExecutionSpace(ctx, space));
  }

  // The order of these two matters, as `id` is initialised from `space`. Both are ready when the
  // constructor's body runs.
  const ExecutionSpace space = test::ValidS390XSpace();
  const std::string id = space.ID;
};

TEST_F(RetiredProfileStoreTest, RetiredProfilesAreListedUntilTheirTablesAreDropped) {
  // Each SELECT yields one row for the single stored Node and supplies its id. "c" goes in before
  // "b" to show the sorting.
  Run("INSERT INTO system_load_profiles SELECT '1', id, 'a', 'x', '', '' FROM nodes;"
      "INSERT INTO execution_space_profiles SELECT '2', id, 'c', 'y', '', '' FROM nodes;"
      "INSERT INTO execution_space_profiles SELECT '3', id, 'b', 'z', '', '' FROM nodes");
  using ::testing::FieldsAre;
  EXPECT_THAT(Must(retired.RetiredProfiles(ctx)),
              ElementsAre(FieldsAre("execution-space", "3", space.NodeID, "b", "z"),
                          FieldsAre("execution-space", "2", space.NodeID, "c", "y"),
                          FieldsAre("system-load", "1", space.NodeID, "a", "x")));
  ASSERT_OK(retired.DropProfileTables(ctx));
  EXPECT_OK(retired.DropProfileTables(ctx));

  // Opening runs the migrations again, which must not bring the tables back.
  Reopen();
  EXPECT_THAT(Must(retired.RetiredProfiles(ctx)), IsEmpty());
}

}  // namespace
}  // namespace tormel::store
