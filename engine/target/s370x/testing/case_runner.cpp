/*
 * Holds the parts of the case harness that do not depend on a processor's types: splitting a state
 * text into items, comparing two storage images, and testing the harness against cases whose
 * outcome is known. CaseRunner parses each state through parse_state before it sets or reads
 * anything, so a word without a value throws while the machine is still untouched.
 */
#include "engine/target/s370x/testing/case_runner.h"

#include <gtest/gtest-spi.h>

#include <cstring>
#include <sstream>

namespace tormel::engine::s370x {

std::vector<StateItem> parse_state(std::string_view state, std::span<const std::string_view> words,
                                   bool left_aligned_floats) {
  std::vector<StateItem> items;
  std::istringstream text{std::string(state)};
  for (std::string word; text >> word;) {
    std::erase(word, '\'');
    const size_t equals = word.find('=');
    if (equals == std::string::npos) throw std::invalid_argument("no value for " + word);
    StateItem item{word.substr(0, equals), word.substr(equals + 1), 0};
    // Names in `words` keep kind 0; others take their first letter, so r3 gets 'r' and @800 gets
    // '@'.
    if (std::ranges::find(words, item.name) == words.end()) item.kind = item.name[0];
    // The value is still text here, so 41 becomes 4100000000000000; 16 digits or more stay as they
    // are.
    if (item.kind == 'f' && left_aligned_floats) item.value = fmt::format("{:0<16}", item.value);
    items.push_back(std::move(item));
  }
  return items;
}

void expect_same_storage(std::span<const uint8_t> actual, std::span<const uint8_t> expected) {
  if (actual.size() == expected.size() &&
      std::memcmp(actual.data(), expected.data(), actual.size()) == 0) {
    return;
  }
  // If one image is a prefix of the other, the address is the shorter size and the length 0, so
  // both sides print empty.
  const size_t address = std::ranges::mismatch(actual, expected).in1 - actual.begin();
  const size_t length = std::min({size_t{32}, actual.size() - address, expected.size() - address});
  ADD_FAILURE() << fmt::format("@{:X} is {}, not {}", address,
                               to_hex(actual.data() + address, length),
                               to_hex(expected.data() + address, length));
}

void expect_harness_checks(std::span<const HarnessCheck> checks,
                           const std::function<void(const InstructionCase&)>& run) {
  for (const HarnessCheck& check : checks) {
    SCOPED_TRACE(testing::Message() << check.each.source << " | " << check.each.changes);
    testing::TestPartResultArray results;
    {
      // Failures raised while the reporter lives land in `results` instead of failing the test.
      // The block ends its life before the expectations below, whose own failures must count.
      const testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      run(check.each);
    }
    std::string failures;
    for (int i = 0; i < results.size(); ++i) failures += results.GetTestPartResult(i).message();
    // An empty text needs its own branch, because find("") succeeds in every string and would
    // accept a case that fails.
    if (check.failure.empty()) {
      EXPECT_EQ(failures, "");
    } else {
      EXPECT_NE(failures.find(check.failure), std::string::npos) << failures;
    }
  }
}

}  // namespace tormel::engine::s370x
