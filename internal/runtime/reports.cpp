/*
 * Maps the result structs of the runtime operations to named form fields and condenses a drain
 * into one sentence of text. Details that may be absent, such as errors and live engine data, go
 * through OmitEmpty, while identities and states go through Field. DrainSummary works from the
 * outcomes alone and does not touch the form.
 */
#include "internal/runtime/reports.h"

#include "pkg/base/json_form.h"
#include "pkg/base/text.h"

namespace tormel::runtime {

void ExecutionSpaceStatus::Describe(json::Form& form) {
  form.Field("execution_space", ExecutionSpace);
  form.Field("runtime", Runtime);
  form.OmitEmpty("qmp", QMP);
  form.OmitEmpty("execution_space_info", Info);
  form.OmitEmpty("console", Console);
  form.Field("reachable", Reachable);
  form.OmitEmpty("error", Error);
  form.OmitEmpty("pending_changes", PendingChanges);
  form.OmitEmpty("accelerator", Accelerator);
  form.OmitEmpty("cpu_model", CPUModel);
}

void NodeStatus::Describe(json::Form& form) {
  form.Field("node", Node);
  form.Field("execution_spaces", ExecutionSpaces);
}

// Two keys differ from their members: Desired is published as desired_state and Observed as
// observed_state.
void ReconcileFinding::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("name", Name);
  form.Field("desired_state", Desired);
  form.Field("observed_state", Observed);
  form.Field("action", Action);
  form.OmitEmpty("error", Error);
}

void ReconcileReport::Describe(json::Form& form) {
  form.Field("at", At);
  form.Field("findings", Findings);
}

void DrainOutcome::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("name", Name);
  form.Field("result", Result);
  form.OmitEmpty("detail", Detail);
}

void DrainReport::Describe(json::Form& form) {
  form.Field("at", At);
  form.Field("outcomes", Outcomes);
  form.Field("remaining", Remaining);
}

// Every outcome other than still-running counts as stopped, so a forced stop and a clean shutdown
// are not told apart. With three outcomes of which one still runs, the text begins "2 of 3
// Execution Space(s) stopped" and ends with that one's name.
std::string DrainReport::DrainSummary() const {
  if (Outcomes.empty()) return "no Execution Space was running";
  std::vector<std::string> running;
  for (const DrainOutcome& outcome : Outcomes) {
    if (outcome.Result == kDrainStillRunning) running.push_back(outcome.Name);
  }
  if (running.empty()) return fmt::format("{} Execution Space(s) stopped", Outcomes.size());
  // The subtraction cannot wrap around, because running holds at most one name for each outcome.
  return fmt::format("{} of {} Execution Space(s) stopped; still running: {}",
                     Outcomes.size() - running.size(), Outcomes.size(), FormatList(running));
}

}  // namespace tormel::runtime
