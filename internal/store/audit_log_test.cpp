/*
 * Checks the audit log against a real database: ids, order, filter and JSON form, then the limit
 * and the report of a failed write. Rows that AppendAudit would not write are made with plain SQL.
 */
#include "internal/store/store_fixture.h"
#include "pkg/base/json_form.h"

namespace tormel::store {
namespace {

using AuditStoreTest = StoreFixture;

TEST_F(AuditStoreTest, EventsComeBackNewestFirstWithIDsOfTheDatabase) {
  Time at = Must(Time::Parse("2026-12-19T17:12:00.5+01:00"));
  // The 99 must be ignored: this event comes back with id 1.
  Must(audit.AppendAudit(
      ctx, {99, at, "ann", "activate", "execution-space", "x", kOutcomeRefused, "locked"}));
  Must(audit.AppendAudit(ctx, {.SubjectID = "y"}));
  // Without a time of its own the event gets the current one, which is checked below as not zero.
  audit.RecordAudit(ctx, {.SubjectKind = "node", .SubjectID = "x"});

  EXPECT_THAT(Pluck(Must(audit.ListAudit(ctx, "", 2)), &AuditEvent::ID), ElementsAre(3, 2));
  std::vector<AuditEvent> events = Must(audit.ListAudit(ctx, "x", 10));
  ASSERT_THAT(Pluck(events, &AuditEvent::ID), ElementsAre(3, 1));
  EXPECT_FALSE(events[0].OccurredAt.IsZero());
  EXPECT_EQ(json::Encode(events[1]),
            R"({"id":1,"occurred_at":"2026-12-19T16:12:00.5Z","actor":"ann","action":"activate",)"
            R"("subject_kind":"execution-space","subject_id":"x","outcome":"refused",)"
            R"("detail":"locked"})");

  // In an emptied table, a plain highest-id-plus-one rule would start again at 1; the expected 4
  // shows that ids are not reused.
  Run("DELETE FROM audit_events");
  Must(audit.AppendAudit(ctx, {}));
  EXPECT_EQ(Text("SELECT id FROM audit_events"), "4");
}

TEST_F(AuditStoreTest, LimitOutOfRangeMeansTwoHundred) {
  // 1100 rows are more than the maximum, so a limit of 1001 let through would show in the count.
  // The unparsable time reads as the zero time and does not fail the list.
  Run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1100)"
      " INSERT INTO audit_events SELECT i, 'no time', '', '', '', '', '', '' FROM n");
  for (auto [limit, count] : {std::pair(1, 1), {1000, 1000}, {0, 200}, {-5, 200}, {1001, 200}}) {
    EXPECT_EQ(Must(audit.ListAudit(ctx, "", limit)).size(), count) << limit;
  }
}

TEST_F(AuditStoreTest, FailedRecordGoesToStandardError) {
  Run("DROP TABLE audit_events");
  ::testing::internal::CaptureStderr();
  audit.RecordAudit(ctx, {.Action = "activate", .SubjectID = "x"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tormel: audit write failed for activate/x: no such table: audit_events\n");
}

}  // namespace
}  // namespace tormel::store
