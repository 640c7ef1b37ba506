/*
 * Checks that a ValidationError keeps its problems, their order and its type when wrapped as a
 * Status, and that sorting goes by bytes.
 */
#include "pkg/domain/problems.h"

#include "pkg/domain/problem_lines.h"
#include "test/support/expect.h"

namespace tormel::domain {
namespace {

TEST(ValidationError, KeepsEveryProblemInOrderThroughWrapping) {
  ValidationError problems;
  EXPECT_OK(problems.OrNil());
  EXPECT_EQ(problems.Error(), "invalid definition");

  problems.Add("vcpus", "must not exceed {}", 248);
  // The value goes in as an argument, so its braces are not parsed as a placeholder and must come
  // out unchanged.
  problems.Add("name", "{}", "braces {} stay");
  const Status wrapped = problems.OrNil().Wrap("activating");
  EXPECT_THAT(wrapped,
              test::FailsWith("activating: invalid definition: vcpus: must not exceed 248; "
                              "name: braces {} stay"));
  EXPECT_EQ(test::ProblemLines(wrapped),
            (test::Lines{"vcpus: must not exceed 248", "name: braces {} stay"}));
}

TEST(SortProblems, OrdersByBytesOfFieldThenMessage) {
  // Byte order puts "devices[10]" before "devices[2]" because '1' sorts below '2'. The two entries
  // for "devices[2].id" show that the message breaks the tie.
  std::vector<Problem> problems = {
      {"name", "a"}, {"devices[2].id", "must"}, {"devices[10].id", "z"}, {"devices[2].id", "dup"}};
  SortProblems(problems);
  EXPECT_EQ(problems, (std::vector<Problem>{{"devices[10].id", "z"},
                                            {"devices[2].id", "dup"},
                                            {"devices[2].id", "must"},
                                            {"name", "a"}}));
}

}  // namespace
}  // namespace tormel::domain
