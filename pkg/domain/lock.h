#pragma once

#include <string>
#include <string_view>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace tormel::domain {

inline constexpr ErrorClass ErrLocked{"the Execution Space is locked"};

// Refuses lifecycle and change operations on an Execution Space while it is in place.
struct Lock {
  std::string Reason;
  std::string Holder;
  Time Since;
  std::string Detail;

  void Describe(json::Form& form);
  bool operator==(const Lock&) const = default;
};

struct LockedError {
  std::string Op;  // What was refused: "activate it".
  domain::Lock Lock;

  // An error of class ErrLocked, in which As<LockedError>() finds this record.
  Error ToError() const;
};

Status ValidateLock(std::string_view reason, std::string_view detail);

}  // namespace tormel::domain
