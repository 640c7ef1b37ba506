/*
 * Gives an audit event its JSON form, with the members in call order and the detail left out when
 * it is empty.
 */
#include "internal/store/audit_event.h"

#include "pkg/base/json_form.h"

namespace tormel::store {

void AuditEvent::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("occurred_at", OccurredAt);
  form.Field("actor", Actor);
  form.Field("action", Action);
  form.Field("subject_kind", SubjectKind);
  form.Field("subject_id", SubjectID);
  form.Field("outcome", Outcome);
  form.OmitEmpty("detail", Detail);
}

}  // namespace tormel::store
