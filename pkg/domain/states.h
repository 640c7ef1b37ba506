#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/json_fwd.h"
#include "pkg/base/text_enum.h"
#include "pkg/base/time.h"

namespace tormel::domain {

struct DesiredState : TextEnum<DesiredState> {
  using TextEnum::TextEnum;
  bool Valid() const;
};
inline const DesiredState kDesiredActive{"active"};
inline const DesiredState kDesiredInactive{"inactive"};

using ObservedState = TextEnum<struct ObservedStateTag>;
inline const ObservedState kObservedUnknown{"unknown"};
inline const ObservedState kObservedStarting{"starting"};
inline const ObservedState kObservedRunning{"running"};
inline const ObservedState kObservedPaused{"paused"};
inline const ObservedState kObservedStopping{"stopping"};
inline const ObservedState kObservedInactive{"inactive"};
inline const ObservedState kObservedFailed{"failed"};

using Health = TextEnum<struct HealthTag>;
inline const Health kHealthOK{"ok"};
inline const Health kHealthAttention{"attention"};
inline const Health kHealthFailed{"failed"};
inline const Health kHealthUnknown{"unknown"};

// Running or paused: the engine is up and the machine exists in it.
bool IsUp(const ObservedState& observed);

Health DeriveHealth(const DesiredState& desired, const ObservedState& observed);

// The last observation of an Execution Space: a hint to verify after a restart, never a fact.
struct Runtime {
  std::string ExecutionSpaceID;  // The definition's ID, not its number.
  std::string QMPSocket;
  std::string ConsoleSocket;
  int64_t PID = 0;  // Means something only together with StartTicks.
  uint64_t StartTicks = 0;
  std::string InstanceToken;
  bool LoadedFromMedium = false;
  ObservedState Observed;
  std::string LastError;
  Time StateChangedAt;

  void Describe(json::Form& form);
  bool operator==(const Runtime&) const = default;
};

}  // namespace tormel::domain
