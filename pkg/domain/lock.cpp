/*
 * Gives a lock its JSON form, turns a refused operation into an error of class ErrLocked, and
 * checks a lock's reason and detail.
 */
#include "pkg/domain/lock.h"

#include "pkg/base/json_form.h"
#include "pkg/domain/patterns.h"
#include "pkg/domain/problems.h"

namespace tormel::domain {

constexpr size_t kMaxLockDetailBytes = 200;

void Lock::Describe(json::Form& form) {
  form.Field("reason", Reason);
  form.Field("holder", Holder);
  form.Field("since", Since);
  form.OmitEmpty("detail", Detail);
}

// With Op "activate it", Reason "maintenance", Holder "ops" and Detail "disk swap" the text reads
// "cannot activate it: the Execution Space is locked (maintenance) by ops: disk swap".
Error LockedError::ToError() const {
  std::string text = fmt::format("cannot {}: the Execution Space is locked ({}) by {}", Op,
                                 Lock.Reason, Lock.Holder);
  if (!Lock.Detail.empty()) text += ": " + Lock.Detail;
  return Error::WithDetail(std::move(text), *this, {ErrLocked});
}

// Checks both values before returning, so one call can report two problems. A detail of size 200
// passes and 201 does not.
Status ValidateLock(std::string_view reason, std::string_view detail) {
  ValidationError problems;
  if (!Matches(Pattern::kLockReason, reason)) {
    problems.Add("reason", "a short word in lower case, such as maintenance");
  }
  if (detail.size() > kMaxLockDetailBytes) {
    problems.Add("detail", "at most {} characters", kMaxLockDetailBytes);
  }
  return problems.OrNil();
}

}  // namespace tormel::domain
