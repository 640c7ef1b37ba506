#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/qmp/operations.h"
#include "internal/runtime/console_views.h"
#include "pkg/domain/node.h"

// What the manager's operations answer with.
namespace tormel::runtime {

struct ExecutionSpaceStatus {
  // As stored, secrets included.
  domain::ExecutionSpace ExecutionSpace;
  // With the state as observed now.
  domain::Runtime Runtime;
  std::optional<qmp::StatusInfo> QMP;
  std::optional<qmp::ExecutionSpaceInfo> Info;
  std::optional<runtime::Console> Console;
  bool Reachable = false;
  // Why a live engine could not be reached.
  std::string Error;
  // The areas of the definition that have changed since the engine was started.
  std::vector<std::string> PendingChanges;
  domain::Accelerator Accelerator;
  std::string CPUModel;

  void Describe(json::Form& form);
};

struct NodeStatus {
  domain::Node Node;
  NullableList<ExecutionSpaceStatus> ExecutionSpaces;

  void Describe(json::Form& form);
};

struct ReconcileFinding {
  std::string ExecutionSpaceID;
  std::string Name;
  domain::DesiredState Desired;
  // Empty when there was nothing to observe or to change.
  domain::ObservedState Observed;
  // The last thing that the pass did, if any.
  std::string Action;
  std::string Error;

  void Describe(json::Form& form);
};

struct ReconcileReport {
  Time At;
  NullableList<ReconcileFinding> Findings;

  void Describe(json::Form& form);
};

using DrainResult = TextEnum<struct DrainResultTag>;
inline const DrainResult kDrainShutDown{"shut-down"};
inline const DrainResult kDrainForceStopped{"force-stopped"};
inline const DrainResult kDrainStillRunning{"still-running"};

struct DrainOutcome {
  std::string ExecutionSpaceID;
  std::string Name;
  DrainResult Result;
  // Why it was not shut down.
  std::string Detail;

  void Describe(json::Form& form);
};

struct DrainReport {
  Time At;
  // One for each Execution Space that was running, sorted by name.
  NullableList<DrainOutcome> Outcomes;
  // How many still run.
  int64_t Remaining = 0;

  std::string DrainSummary() const;
  void Describe(json::Form& form);
};

}  // namespace tormel::runtime
