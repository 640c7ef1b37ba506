#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/json_fwd.h"
#include "pkg/base/time.h"

namespace tormel::store {

inline constexpr char kOutcomeSuccess[] = "success";
// The attempt went wrong.
inline constexpr char kOutcomeFailure[] = "failure";
// The request was not acceptable.
inline constexpr char kOutcomeRefused[] = "refused";

struct AuditEvent {
  int64_t ID = 0;  // Assigned by the database: increasing and never reused.
  Time OccurredAt;
  std::string Actor;
  std::string Action;
  std::string SubjectKind;
  std::string SubjectID;
  std::string Outcome;
  std::string Detail;

  void Describe(json::Form& form);
};

}  // namespace tormel::store
