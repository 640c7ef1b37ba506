/*
 * Fixes the actor, action and subject of an audit event once, then fills in the outcome on a copy
 * of it for each record written.
 */
#include "internal/runtime/audit.h"

namespace tormel::runtime {
namespace {

// The kind follows from the action's prefix alone: "volume-create" gives node, while "shutdown"
// matches no prefix and falls through to execution-space.
std::string SubjectKindOf(std::string_view action) {
  if (action.starts_with("volume-") || action.starts_with("image-")) return "node";
  return action.starts_with("internal-network-") ? "network" : "execution-space";
}

}  // namespace

Audit::Audit(store::AuditLog log, std::string_view actor, std::string_view action,
             std::string_view subject_id)
    : log_(log),
      event_{.Actor = std::string(actor.empty() ? "unknown" : actor),
             .Action = std::string(action),
             .SubjectKind = SubjectKindOf(action),
             .SubjectID = std::string(subject_id)} {}

void Audit::Record(std::string_view outcome, std::string_view detail) const {
  store::AuditEvent event = event_;
  event.Outcome = outcome;
  event.Detail = detail;
  log_.RecordAudit(Context(), event);
}

}  // namespace tormel::runtime
