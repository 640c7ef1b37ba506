#pragma once

#include <string>
#include <string_view>

#include "internal/store/audit_log.h"

namespace tormel::runtime {

// Writes the audit records of one action of one actor on one subject. It takes no context, because
// what happened must be recorded even when the caller has gone away; and it never fails.
//
//   Audit audit(log, actor, "shutdown", id);
//   auto engine = TRY(audit.RefusedIf(engines.Monitor(ctx, id)));
class Audit {
 public:
  Audit(store::AuditLog log, std::string_view actor, std::string_view action,
        std::string_view subject_id);

  void Success(std::string_view detail) const { Record(store::kOutcomeSuccess, detail); }
  // The request was not acceptable.
  void Refused(std::string_view detail) const { Record(store::kOutcomeRefused, detail); }
  // The attempt was made and went wrong.
  void Failure(std::string_view detail) const { Record(store::kOutcomeFailure, detail); }

  // These pass a result through, recording it when it is an error.
  template <class T>
  Result<T> RefusedIf(Result<T> result) const {
    if (!result.ok()) Refused(result.error().message());
    return result;
  }
  template <class T>
  Result<T> FailureIf(Result<T> result) const {
    if (!result.ok()) Failure(result.error().message());
    return result;
  }

 private:
  void Record(std::string_view outcome, std::string_view detail) const;

  const store::AuditLog log_;
  store::AuditEvent event_;
};

}  // namespace tormel::runtime
