/*
 * Calls AnswerPrompts directly, playing PAM's part: it builds the messages, then reads and frees
 * the answers.
 */
#include "cmd/tormel-authd/pam_bridge.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <vector>

namespace tormel::authd {
namespace {

using Answers = std::vector<std::string>;

// What the conversation answers to messages of these styles, or {"refused"}.
Answers Converse(const std::vector<int>& styles) {
  std::vector<pam_message> messages;
  for (int style : styles) messages.push_back({style, "prompt"});
  // Pointers are taken only once `messages` is complete, because growing the vector would move its
  // elements.
  std::vector<const pam_message*> pointers;
  for (const pam_message& message : messages) pointers.push_back(&message);

  const char* password = "secret";
  pam_response* responses = nullptr;
  if (int code = AnswerPrompts(styles.size(), pointers.data(), &responses, &password)) {
    EXPECT_EQ(code, PAM_CONV_ERR);
    EXPECT_EQ(responses, nullptr);
    return {"refused"};
  }
  Answers answers;
  for (size_t index = 0; index < styles.size(); ++index) {
    answers.push_back(responses[index].resp ? responses[index].resp : "none");
    // After a success the caller owns both the strings and the array.
    std::free(responses[index].resp);
  }
  std::free(responses);
  return answers;
}

TEST(PamConversation, GivesThePasswordToHiddenPromptsOnly) {
  EXPECT_EQ(Converse({PAM_TEXT_INFO, PAM_PROMPT_ECHO_OFF, PAM_ERROR_MSG, PAM_PROMPT_ECHO_OFF}),
            (Answers{"none", "secret", "none", "secret"}));
  // The first prompt has been answered by the time the second is turned down, so this also goes
  // through the discarding of a half-filled array.
  EXPECT_EQ(Converse({PAM_PROMPT_ECHO_OFF, PAM_PROMPT_ECHO_ON}), Answers{"refused"});
}

// Checks both edges: 0 and 33 are refused, 32 is answered in full.
TEST(PamConversation, TakesOneToThirtyTwoMessages) {
  EXPECT_EQ(Converse({}), Answers{"refused"});
  EXPECT_EQ(Converse(std::vector(32, PAM_PROMPT_ECHO_OFF)), Answers(32, "secret"));
  EXPECT_EQ(Converse(std::vector(33, PAM_PROMPT_ECHO_OFF)), Answers{"refused"});
}

}  // namespace
}  // namespace tormel::authd
