/*
 * Derives contexts that end no later than their parent, and reports their end as an error.
 */
#include "pkg/base/context.h"

namespace tormel {

Context Context::WithTimeout(Duration timeout) const {
  const Clock::time_point now = Clock::now();
  Context child = *this;
  // Compares with the time left, because now + timeout could overflow for a huge timeout.
  if (timeout < deadline_.value_or(Clock::time_point::max()) - now) child.deadline_ = now + timeout;
  return child;
}

Status Context::Check() const {
  if (stop_.stop_requested()) return ErrCanceled;
  if (deadline_ && Clock::now() >= *deadline_) return ErrDeadlineExceeded;
  return {};
}

Status Context::Sleep(Duration duration) const {
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  (void)WithTimeout(duration).Wait(never, lock, [] { return false; });
  return Check();
}

// If the parent has already stopped, Cancel runs right here, which needs source_ to be declared
// first.
CancelSource::CancelSource(const Context& parent)
    : context_(parent), follow_parent_(parent.stop_token(), [this] { Cancel(); }) {
  context_.stop_ = source_.get_token();
}

}  // namespace tormel
