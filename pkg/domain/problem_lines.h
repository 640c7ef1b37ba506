/*
 * Flattens a Status into strings that a test can compare: none on success, one for each recorded
 * problem, or a single marked line for an error of another type.
 */
#pragma once

#include <string>
#include <vector>

#include "pkg/domain/problems.h"

namespace tormel::test {

using Lines = std::vector<std::string>;

// A validator's answer as "field: message" lines.
inline Lines ProblemLines(const Status& status) {
  if (status.ok()) return {};
  const auto* error = status.error().As<domain::ValidationError>();
  if (!error) return {"not a validation error: " + status.error().message()};
  Lines lines;
  for (const auto& [field, message] : error->Problems) lines.push_back(field + ": " + message);
  return lines;
}

}  // namespace tormel::test
