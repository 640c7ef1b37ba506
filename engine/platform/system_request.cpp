/*
 * Passes shutdown, panic and reset requests between threads through one slot for each kind.
 * Posting fills the slot under its mutex and wakes the main loop; taking returns the content and
 * empties the slot.
 */
#include "engine/platform/system_request.h"

#include <mutex>
#include <utility>

#include "engine/platform/main_loop.h"

namespace tormel::engine {
namespace {

template <typename T>
class Request {
 public:
  void post(T value) {
    const std::lock_guard guard(mutex_);
    // Overwrites a request not yet taken: after two posts, a single take returns the second, and
    // the next take returns nothing.
    outstanding_ = std::move(value);
    main_loop_wake();
  }

  std::optional<T> take() {
    const std::lock_guard guard(mutex_);
    return std::exchange(outstanding_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<T> outstanding_;
};

Request<ShutdownCause> shutdown_request;
Request<GuestPanic> panic_request;
Request<ShutdownCause> reset_request;

}  // namespace

void request_shutdown(ShutdownCause cause) { shutdown_request.post(cause); }
void request_guest_panic(GuestPanic panic) { panic_request.post(std::move(panic)); }
void request_reset(ShutdownCause cause) { reset_request.post(cause); }

std::optional<ShutdownCause> take_shutdown_request() { return shutdown_request.take(); }
std::optional<GuestPanic> take_guest_panic() { return panic_request.take(); }
std::optional<ShutdownCause> take_reset_request() { return reset_request.take(); }

}  // namespace tormel::engine
