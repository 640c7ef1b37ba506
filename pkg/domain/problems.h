#pragma once

#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"

namespace tormel::domain {

struct Problem {
  std::string Field;  // The JSON path of the offending field: "devices[2].devno".
  std::string Message;

  void Describe(json::Form& form);
  bool operator==(const Problem&) const = default;
};

// Everything that is wrong with one definition, in the order in which the rules found it.
// Whoever receives the error finds the record with error.As<ValidationError>().
struct ValidationError {
  std::vector<Problem> Problems;

  template <class... Args>
  void Add(std::string field, fmt::format_string<const Args&...> format, const Args&... args) {
    Problems.push_back({std::move(field), fmt::format(format, args...)});
  }

  std::string Error() const;
  // Success when no problem was added.
  Status OrNil() const;
};

// By field, then by message, in byte order.
void SortProblems(std::vector<Problem>& problems);

}  // namespace tormel::domain
