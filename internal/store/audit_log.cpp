/*
 * Writes audit events to the audit_events table and reads them back through one fixed query.
 * RecordAudit goes through AppendAudit and ends its failure here, while ListAudit passes ReadEvent
 * on as the row reader.
 */
#include "internal/store/audit_log.h"

#include <cstdio>

namespace tormel::store {
namespace {

constexpr int64_t kDefaultAuditLimit = 200;
constexpr int64_t kMaxAuditLimit = 1000;

// ?1 appears twice, so one bound subject id switches the filter off when empty and does the
// filtering otherwise. The order goes by id, not by occurred_at, which the caller may set.
constexpr std::string_view kSelectEvents = R"sql(
SELECT id, occurred_at, actor, action, subject_kind, subject_id, outcome, detail
FROM audit_events WHERE ?1 = '' OR subject_id = ?1 ORDER BY id DESC LIMIT ?2)sql";

// Scan goes by position, so the fields must keep the column order of kSelectEvents.
Status ReadEvent(const Row& row, AuditEvent& event) {
  return row.Scan(event.ID, event.OccurredAt, event.Actor, event.Action, event.SubjectKind,
                  event.SubjectID, event.Outcome, event.Detail);
}

}  // namespace

// event.ID is not written, since the database assigns it.
Status AuditLog::AppendAudit(const Context& ctx, const AuditEvent& event) const {
  Time occurred_at = event.OccurredAt.IsZero() ? Time::Now() : event.OccurredAt;
  return database_->Exec(ctx,
                         "INSERT INTO audit_events (occurred_at, actor, action, subject_kind,"
                         " subject_id, outcome, detail) VALUES (?, ?, ?, ?, ?, ?, ?)",
                         {occurred_at.Format(), event.Actor, event.Action, event.SubjectKind,
                          event.SubjectID, event.Outcome, event.Detail});
}

void AuditLog::RecordAudit(const Context& ctx, const AuditEvent& event) const {
  Status appended = AppendAudit(ctx, event);
  if (appended.ok()) return;
  // Not fmt::print, which throws when standard error cannot be written either.
  std::string line = fmt::format("tormel: audit write failed for {}/{}: {}\n", event.Action,
                                 event.SubjectID, appended.error());
  std::fputs(line.c_str(), stderr);
}

Result<std::vector<AuditEvent>> AuditLog::ListAudit(const Context& ctx, std::string_view subject_id,
                                                    int64_t limit) const {
  // Falls back to the default rather than to the nearest bound: 1001 gives 200, not 1000.
  if (limit < 1 || limit > kMaxAuditLimit) limit = kDefaultAuditLimit;
  return database_->List<AuditEvent>(ctx, kSelectEvents, {subject_id, limit}, ReadEvent);
}

}  // namespace tormel::store
