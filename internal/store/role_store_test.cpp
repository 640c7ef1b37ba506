#include <atomic>
#include <thread>

#include "internal/store/store_fixture.h"

namespace tormel::store {
namespace {

using rbac::Assignment;
using rbac::Scope;

Scope Only(std::vector<std::string> ids) { return {.ExecutionSpaces = std::move(ids)}; }

class RoleStoreTest : public StoreFixture {
 protected:
  Scope AnnsScope() { return Must(store->AssignmentsOf(ctx, "ann")).at(0).Scope; }

  const Scope everything{.Everything = true};
  const Assignment ann_admin{"ann", "administrator", everything};
  const Assignment ann_user{"ann", "execution-space-user", Only({"a"})};
  const Assignment bob_auditor{"bob", "auditor", everything};
};

TEST_F(RoleStoreTest, ScopesKeepTheirMeaningInStorage) {
  const struct {
    Scope granted;
    const char* stored;
    Scope read;
  } cases[] = {
      {Only({"b", "a"}), "b\na", Only({"b", "a"})},
      {{true, {"a"}}, "everything", everything},
      {Only({}), "", Only({})},
      {Only({"", " a ", "\t", "b", ""}), "\n a \n\t\nb\n", Only({"a", "b"})},
      // An Execution Space of that name grants nothing over the others.
      {Only({"everything"}), "everything\n", Only({"everything"})},
      {Only({" everything"}), " everything", Only({"everything"})},
  };
  for (const auto& [granted, stored, read] : cases) {
    Must(store->ReplaceAssignments(ctx, {{"ann", "operator", granted}}, "root"));
    EXPECT_EQ(Text("SELECT scope FROM role_assignments"), stored);
    EXPECT_EQ(AnnsScope(), read) << stored;
  }
}

TEST_F(RoleStoreTest, GrantingTwiceKeepsTheFirstGrantAndRevokingSparesOthers) {
  for (const char* by : {"first", "second"}) {
    for (const Assignment& each : {bob_auditor, ann_user, ann_admin}) {
      ASSERT_OK(store->Grant(ctx, by, each));
    }
  }
  EXPECT_THAT(Must(store->Assignments(ctx)), ElementsAre(ann_admin, ann_user, bob_auditor));
  EXPECT_EQ(Count("role_assignments WHERE created_by = 'first'"), 3);

  ASSERT_OK(store->RevokeUser(ctx, "ann"));
  EXPECT_THAT(Must(store->AssignmentsOf(ctx, "ann")), IsEmpty());
  EXPECT_THAT(Must(store->Assignments(ctx)), ElementsAre(bob_auditor));
}

TEST_F(RoleStoreTest, ReplacementIsWholeOrNotAtAll) {
  Must(store->ReplaceAssignments(ctx, {ann_admin, bob_auditor, ann_admin}, "root"));
  Run("CREATE TRIGGER fail BEFORE INSERT ON role_assignments WHEN new.role = 'bad'"
      " BEGIN SELECT raise(ABORT, 'disk trouble'); END");
  const std::vector<Assignment> failing = {ann_user, {"ann", "bad", everything}};
  EXPECT_THAT(store->ReplaceAssignments(ctx, failing, "root"), FailsWith("disk trouble"));
  EXPECT_THAT(store->ReplaceUserAssignments(ctx, "ann", failing, "root"),
              FailsWith("disk trouble"));
  EXPECT_THAT(Must(store->Assignments(ctx)), ElementsAre(ann_admin, bob_auditor));

  ASSERT_OK(store->ReplaceUserAssignments(ctx, "ann", {ann_user}, "root"));
  EXPECT_THAT(Must(store->Assignments(ctx)), ElementsAre(ann_user, bob_auditor));
  ASSERT_OK(store->ReplaceAssignments(ctx, {}, "root"));
  EXPECT_THAT(Must(store->Assignments(ctx)), IsEmpty());
}

TEST_F(RoleStoreTest, AnotherConnectionNeverSeesAUserBetweenRoles) {
  Must(store->Grant(ctx, "root", ann_admin));
  std::atomic<bool> done = false;
  std::jthread replacing([&] {
    for (int round = 0; round < 100; ++round) {
      EXPECT_OK(store->ReplaceUserAssignments(ctx, "ann", {ann_user}, "root"));
      EXPECT_OK(store->ReplaceAssignments(ctx, {ann_admin}, "root"));
    }
    done = true;
  });
  while (!done) ASSERT_EQ(Count("role_assignments"), 1);
}

}  // namespace
}  // namespace tormel::store
