/*
 * Keeps a sliding window of console output and matches the rules against it, cutting out each
 * question as it is answered.
 */
#include "internal/runtime/auto_replier.h"

namespace tormel::runtime {

void AutoReplier::SetRules(std::vector<domain::AutoReply> rules) {
  rules_ = std::move(rules);
  answered_.clear();
}

void AutoReplier::Observe(std::string_view output) {
  recent_ += output;
  if (recent_.size() > kWindowBytes) recent_.erase(0, recent_.size() - kWindowBytes);
}

std::vector<domain::AutoReply> AutoReplier::TakeAnswers() {
  std::vector<domain::AutoReply> answers;
  for (const domain::AutoReply& rule : rules_) {
    // An empty Match would be found at position 0 of any output, so such a rule is passed over.
    if (rule.Match.empty() || (!rule.Every && answered_.contains(rule.Match))) continue;
    const size_t question = recent_.find(rule.Match);
    if (question == recent_.npos) continue;
    recent_.erase(question, rule.Match.size());
    answered_.insert(rule.Match);
    answers.push_back(rule);
  }
  return answers;
}

}  // namespace tormel::runtime
