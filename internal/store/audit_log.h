#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/store/audit_event.h"
#include "internal/store/database.h"

namespace tormel::store {

// The audit log: who did what to which subject, and how it ended.
class AuditLog {
 public:
  explicit AuditLog(Database& database) : database_(&database) {}

  // A zero `event.OccurredAt` stands for now.
  Status AppendAudit(const Context& ctx, const AuditEvent& event) const;
  // AppendAudit for an operation that must not fail on its account: a failure goes to standard
  // error.
  void RecordAudit(const Context& ctx, const AuditEvent& event) const;
  // Newest first; of every subject when `subject_id` is empty. A limit outside 1..1000 means 200.
  Result<std::vector<AuditEvent>> ListAudit(const Context& ctx, std::string_view subject_id,
                                            int64_t limit) const;

 private:
  Database* database_;
};

}  // namespace tormel::store
