#pragma once

#include <utility>

namespace tormel {

// Runs a clean-up when the scope ends, unless it was cancelled.
template <class Function>
class [[nodiscard]] Defer {
 public:
  explicit Defer(Function cleanup) : cleanup_(std::move(cleanup)) {}
  Defer(const Defer&) = delete;
  Defer& operator=(const Defer&) = delete;
  ~Defer() {
    if (armed_) cleanup_();
  }

  void Cancel() { armed_ = false; }

 private:
  Function cleanup_;
  bool armed_ = true;
};

}  // namespace tormel
