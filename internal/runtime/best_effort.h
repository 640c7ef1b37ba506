#pragma once

#include <string>
#include <string_view>

#include "pkg/base/log.h"
#include "pkg/base/result.h"

namespace tormel::runtime {

// The steps of an operation on one Execution Space that must not fail the operation: the engine is
// already running or already gone, and for the store's records the next reconcile repairs what is
// left undone. Each failure is logged at WARN with the step and the Execution Space's ID, never
// dropped.
class BestEffort {
 public:
  BestEffort(const Logger& log, std::string_view id) : log_(log), id_(id) {}

  template <class T>
  void Note(std::string_view step, const Result<T>& done) const {
    if (done.ok()) return;
    log_.Warn("a best-effort step failed", "step", step, "execution_space_id", id_, "error",
              done.error());
  }

  // For a step whose failure the next call would run into, such as a claim left behind that makes
  // the next activation look like a second one: it is tried once more before it is given up.
  template <class Attempt>
  void Retried(std::string_view step, const Attempt& attempt) const {
    auto done = attempt();
    if (!done.ok()) done = attempt();
    Note(step, done);
  }

 private:
  const Logger& log_;
  const std::string id_;
};

}  // namespace tormel::runtime
