#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/platform/main_loop.h"
#include "pkg/base/fd.h"

namespace tormel::engine {

// One client of a `Listener`. Writing never waits: what the socket does not take at once waits in
// the connection's queue and goes out as the client reads. The callbacks run in the main loop,
// never from inside `write`; `on_closed` must destroy the connection, and the others must not.
// REQUIRES: the big lock.
class Connection {
 public:
  // A client that lets more than this wait unread is hung up on.
  static constexpr size_t kLargestBacklog = 1 << 20;

  Connection(UniqueFd socket, std::function<void(std::string_view)> on_input,
             std::function<void()> on_closed, std::function<void()> on_drained = {});

  // Queues the bytes behind any that wait. False when they are lost: the connection has failed or
  // been hung up, or the backlog has passed kLargestBacklog, which hangs up.
  bool write(std::string_view bytes);

  // The bytes that wait for the client; `on_drained` follows when they have all gone.
  size_t backlog() const { return queue_.size() - sent_; }
  // Whether the connection was hung up on because its backlog grew too large.
  bool overflowed() const { return overflowed_; }

  // Ends the connection once what the socket takes at once is sent; `on_closed` follows.
  void hang_up();

 private:
  void on_ready(short ready);
  // Sends what the socket takes. False when the connection has failed.
  bool flush();
  void receive();
  void update_events();

  const UniqueFd socket_;
  const std::function<void(std::string_view)> on_input_;
  const std::function<void()> on_closed_;
  const std::function<void()> on_drained_;
  FdWatch watch_;
  std::string queue_;
  size_t sent_ = 0;
  bool failed_ = false;
  bool overflowed_ = false;
};

}  // namespace tormel::engine
