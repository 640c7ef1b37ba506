#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/domain/execution_space.h"

namespace tormel::runtime {

// Finds the questions of auto-reply rules in the latest console output.
// REQUIRES: external synchronisation.
class AutoReplier {
 public:
  // Questions are sought in this much output, so one may be split over several reads.
  static constexpr size_t kWindowBytes = 512;

  // Rules that answer only once may answer again, but not to output that was already answered.
  void SetRules(std::vector<domain::AutoReply> rules);

  void Observe(std::string_view output);

  // The rules that answer now, in order. Each consumes one appearance of its question.
  std::vector<domain::AutoReply> TakeAnswers();

 private:
  std::vector<domain::AutoReply> rules_;
  std::set<std::string> answered_;
  std::string recent_;
};

}  // namespace tormel::runtime
