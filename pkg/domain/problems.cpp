/*
 * Turns collected problems into JSON fields, a one-line message or a Status, and sorts them when
 * asked.
 */
#include "pkg/domain/problems.h"

#include <algorithm>
#include <tuple>

#include "pkg/base/json_form.h"

namespace tormel::domain {

void Problem::Describe(json::Form& form) {
  form.Field("field", Field);
  form.Field("message", Message);
}

std::string ValidationError::Error() const {
  std::string text = "invalid definition";
  std::string_view separator = ": ";
  for (const Problem& problem : Problems) {
    text += fmt::format("{}{}: {}", separator, problem.Field, problem.Message);
    // The first problem follows a colon and later ones a semicolon, as in "invalid definition: a:
    // x; b: y".
    separator = "; ";
  }
  return text;
}

Status ValidationError::OrNil() const {
  if (Problems.empty()) return {};
  return tormel::Error::WithDetail(Error(), *this);
}

void SortProblems(std::vector<Problem>& problems) {
  // std::tie compares references, so no string is copied for a comparison.
  std::ranges::sort(problems, {}, [](const Problem& p) { return std::tie(p.Field, p.Message); });
}

}  // namespace tormel::domain
