/*
 * Checks AutoReplier by feeding it output and joining the replies, so that one string shows both
 * which rules answered and in what order.
 */
#include "internal/runtime/auto_replier.h"

#include "test/support/expect.h"

namespace tormel::runtime {
namespace {

std::string AnswersTo(AutoReplier& replier, std::string_view output) {
  replier.Observe(output);
  std::string replies;
  for (const domain::AutoReply& rule : replier.TakeAnswers()) replies += rule.Reply;
  return replies;
}

TEST(AutoReplier, AnswersInRuleOrderOnceOrEveryTime) {
  const std::vector<domain::AutoReply> rules = {
      {"", "never"}, {"ONCE?", "1"}, {"EACH?", "e", true}};
  AutoReplier replier;
  replier.SetRules(rules);

  // One call takes at most one appearance per rule, so the second EACH? stays in the window for
  // the next call.
  EXPECT_EQ(AnswersTo(replier, "EACH? ONCE? EACH?"), "1e");
  EXPECT_EQ(AnswersTo(replier, " "), "e");
  EXPECT_EQ(AnswersTo(replier, " "), "");

  replier.SetRules(rules);
  EXPECT_EQ(AnswersTo(replier, " "), "") << "these questions were answered already";
  EXPECT_EQ(AnswersTo(replier, "ONCE?"), "1");
  EXPECT_EQ(AnswersTo(replier, "ONCE?"), "");
}

TEST(AutoReplier, ForgetsAQuestionThatHasScrolledAway) {
  AutoReplier replier;
  replier.SetRules({{"EACH?", "e", true}});
  // The question and 507 dots just fill the 512 bytes; with 508 dots its first letter is cut off.
  EXPECT_EQ(AnswersTo(replier, "EACH?" + std::string(507, '.')), "e");
  EXPECT_EQ(AnswersTo(replier, "EACH?" + std::string(508, '.')), "");
}

}  // namespace
}  // namespace tormel::runtime
