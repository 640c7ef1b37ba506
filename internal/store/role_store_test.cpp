/*
 * Checks how scopes are stored, that grants can be repeated, and that a replacement happens as a
 * whole. Failures are forced by a trigger in the database, and a thread that keeps replacing
 * assignments competes with a reader to show that no state in between is visible.
 */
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
  // Meant for tests that leave ann a single assignment; with none, at(0) throws.
  Scope AnnsScope() { return Must(roles.AssignmentsOf(ctx, "ann")).at(0).Scope; }

  const Scope everything{.Everything = true};
  const Assignment ann_admin{"ann", "administrator", everything};
  const Assignment ann_user{"ann", "execution-space-user", Only({"a"})};
  const Assignment bob_auditor{"bob", "auditor", everything};
};

TEST_F(RoleStoreTest, ScopesKeepTheirMeaningInStorage) {
  // Each case follows a scope from what is granted, through the stored text, to what is read back.
  // The last two can differ from the first: ids beside Everything are dropped, and " a " comes
  // back as "a".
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
    // Replacing clears the earlier case, so the query for the text finds one row.
    Must(roles.ReplaceAssignments(ctx, {{"ann", "operator", granted}}, "root"));
    EXPECT_EQ(Text("SELECT scope FROM role_assignments"), stored);
    EXPECT_EQ(AnnsScope(), read) << stored;
  }
}

TEST_F(RoleStoreTest, GrantingTwiceKeepsTheFirstGrantAndRevokingSparesOthers) {
  for (const char* by : {"first", "second"}) {
    for (const Assignment& each : {bob_auditor, ann_user, ann_admin}) {
      ASSERT_OK(roles.Grant(ctx, by, each));
    }
  }
  // Granted in the reverse order, but listed by user and then role: "administrator" comes before
  // "execution-space-user".
  EXPECT_THAT(Must(roles.Assignments(ctx)), ElementsAre(ann_admin, ann_user, bob_auditor));
  // The second round changed no row, so all three still name the first grantor.
  EXPECT_EQ(Count("role_assignments WHERE created_by = 'first'"), 3);

  ASSERT_OK(roles.RevokeUser(ctx, "ann"));
  EXPECT_THAT(Must(roles.AssignmentsOf(ctx, "ann")), IsEmpty());
  EXPECT_THAT(Must(roles.Assignments(ctx)), ElementsAre(bob_auditor));
}

TEST_F(RoleStoreTest, ReplacementIsWholeOrNotAtAll) {
  // ann_admin appears twice and is stored once.
  Must(roles.ReplaceAssignments(ctx, {ann_admin, bob_auditor, ann_admin}, "root"));
  Run("CREATE TRIGGER fail BEFORE INSERT ON role_assignments WHEN new.role = 'bad'"
      " BEGIN SELECT raise(ABORT, 'disk trouble'); END");
  // The first assignment goes in and the second trips the trigger. By then the old rows are
  // deleted, so there is something to roll back.
  const std::vector<Assignment> failing = {ann_user, {"ann", "bad", everything}};
  EXPECT_THAT(roles.ReplaceAssignments(ctx, failing, "root"), FailsWith("disk trouble"));
  EXPECT_THAT(roles.ReplaceUserAssignments(ctx, "ann", failing, "root"), FailsWith("disk trouble"));
  EXPECT_THAT(Must(roles.Assignments(ctx)), ElementsAre(ann_admin, bob_auditor));

  // Only ann's rows are replaced; bob's stays.
  ASSERT_OK(roles.ReplaceUserAssignments(ctx, "ann", {ann_user}, "root"));
  EXPECT_THAT(Must(roles.Assignments(ctx)), ElementsAre(ann_user, bob_auditor));
  ASSERT_OK(roles.ReplaceAssignments(ctx, {}, "root"));
  EXPECT_THAT(Must(roles.Assignments(ctx)), IsEmpty());
}

TEST_F(RoleStoreTest, AnotherConnectionNeverSeesAUserBetweenRoles) {
  Must(roles.Grant(ctx, "root", ann_admin));
  std::atomic<bool> done = false;
  // Each commit leaves exactly one row. A reader that saw the deletion without the insertion would
  // count 0.
  std::jthread replacing([&] {
    for (int round = 0; round < 100; ++round) {
      EXPECT_OK(roles.ReplaceUserAssignments(ctx, "ann", {ann_user}, "root"));
      EXPECT_OK(roles.ReplaceAssignments(ctx, {ann_admin}, "root"));
    }
    done = true;
  });
  while (!done) ASSERT_EQ(Count("role_assignments"), 1);
}

}  // namespace
}  // namespace tormel::store
