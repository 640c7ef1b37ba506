#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <source_location>
#include <stdexcept>
#include <thread>

#include "pkg/base/context.h"
#include "pkg/base/result.h"

namespace tormel {

template <class T>
void PrintTo(const Result<T>& result, std::ostream* out) {
  *out << (result.ok() ? "success" : "error: " + result.error().message());
}

namespace test {

MATCHER(IsOk, "succeeds") { return arg.ok(); }

// EXPECT_THAT(result, FailsAs(ErrNotFound))
inline auto FailsAs(const ErrorClass& error_class) {
  return ::testing::ResultOf(
      fmt::format("being an error of class \"{}\"", error_class),
      [expected = &error_class](const auto& result) { return result.Is(*expected); }, true);
}

// EXPECT_THAT(result, FailsWith("the whole message")), or FailsWith(HasSubstr("some of it"))
MATCHER_P(FailsWith, message,
          "fails with a message that " + ::testing::DescribeMatcher<std::string>(message)) {
  return !arg.ok() &&
         ::testing::ExplainMatchResult(message, arg.error().message(), result_listener);
}

// The value of a step that has to succeed. A failure ends the test case, also from a helper.
template <class T>
T Must(Result<T> result, std::source_location where = std::source_location::current()) {
  if (!result.ok()) {
    throw std::runtime_error(
        fmt::format("{}:{}: {}", where.file_name(), where.line(), result.error()));
  }
  return std::move(result).value();
}

// Long enough for a heavily loaded machine; only failing tests ever wait it out.
inline constexpr Duration kPatience = 60s;
inline Context Patiently() { return Context().WithTimeout(kPatience); }

// Polls until `condition` holds; false when patience runs out.
template <class Condition>
[[nodiscard]] bool Eventually(Condition condition) {
  for (Context ctx = Patiently(); !condition(); std::this_thread::sleep_for(5ms)) {
    if (ctx.Done()) return false;
  }
  return true;
}

}  // namespace test
}  // namespace tormel

#define EXPECT_OK(...) EXPECT_THAT((__VA_ARGS__), ::tormel::test::IsOk())
#define ASSERT_OK(...) ASSERT_THAT((__VA_ARGS__), ::tormel::test::IsOk())
