/*
 * Answers each connection on a Unix socket with one fixed reply from a background thread, and
 * records the request lines under a mutex. A failed exchange is ignored and the next connection
 * served, until a stop is requested.
 */
#include "pkg/resources/fake_service.h"

#include "pkg/base/unix_socket.h"
#include "test/support/expect.h"

namespace tormel::resources {

FakeService::FakeService(const std::string& path, std::string reply)
    : reply_(std::move(reply)),
      listener_(test::Must(ListenUnix(path))),
      thread_([this](std::stop_token stop) {
        while (!stop.stop_requested()) (void)ServeOne(Context(stop));
      }) {}

std::vector<std::string> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Status FakeService::ServeOne(const Context& ctx) {
  constexpr size_t kLongestRequest = 4096;
  UniqueFd connection = TRY(Accept(ctx, listener_.get()));
  std::string request = TRY(ReadOnlyLine(ctx, connection.get(), kLongestRequest));
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply, so a client that has been answered finds its request in
    // requests().
    requests_.push_back(std::move(request));
  }
  TRY(WriteAll(ctx, connection.get(), reply_));
  TRY(ReadAll(ctx, connection.get()));
  return {};
}

}  // namespace tormel::resources
