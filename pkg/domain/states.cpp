/*
 * Compares the state wanted for an Execution Space with the one last observed to derive its
 * health, and maps the Runtime record to JSON.
 */
#include "pkg/domain/states.h"

#include "pkg/base/json_form.h"

namespace tormel::domain {

bool DesiredState::Valid() const { return *this == kDesiredActive || *this == kDesiredInactive; }

bool IsUp(const ObservedState& observed) {
  return observed == kObservedRunning || observed == kObservedPaused;
}

Health DeriveHealth(const DesiredState& desired, const ObservedState& observed) {
  // Failed and unknown are settled first, whatever state is desired.
  if (observed == kObservedFailed) return kHealthFailed;
  if (observed == kObservedUnknown) return kHealthUnknown;
  if (IsUp(observed) && desired == kDesiredActive) return kHealthOK;
  if (observed == kObservedInactive && desired == kDesiredInactive) return kHealthOK;
  // A transition counts as healthy in either direction, even when it leads away from the desired
  // state.
  if (observed == kObservedStarting || observed == kObservedStopping) return kHealthOK;
  // What remains is mostly a mismatch, such as running while inactive is desired, or inactive
  // while active is desired.
  return kHealthAttention;
}

void Runtime::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("qmp_socket", QMPSocket);
  form.Field("console_socket", ConsoleSocket);
  form.Field("pid", PID);
  form.Field("start_ticks", StartTicks);
  form.Field("instance_token", InstanceToken);
  form.OmitEmpty("loaded_from_medium", LoadedFromMedium);
  form.Field("observed_state", Observed);
  form.OmitEmpty("last_error", LastError);
  form.OmitEmpty("state_changed_at", StateChangedAt);
}

}  // namespace tormel::domain
