/*
 * Moves bytes between one client's socket and its owner's callbacks. Output joins a queue that is
 * flushed at once and again when the main loop reports the socket writable. Failure and overflow
 * only mark the connection and shut the socket down; the main loop then finds the stream ended,
 * and `receive` calls `on_closed_` from there.
 */
#include "engine/platform/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace tormel::engine {
namespace {

constexpr size_t kInputChunk = 4096;

}  // namespace

Connection::Connection(UniqueFd socket, std::function<void(std::string_view)> on_input,
                       std::function<void()> on_closed, std::function<void()> on_drained)
    : socket_(std::move(socket)),
      on_input_(std::move(on_input)),
      on_closed_(std::move(on_closed)),
      on_drained_(std::move(on_drained)),
      watch_(socket_.get(), POLLIN, [this](short ready) { on_ready(ready); }) {}

bool Connection::write(std::string_view bytes) {
  if (failed_) return false;
  queue_ += bytes;
  if (!flush()) {
    hang_up();
    return false;
  }
  // Judged after the flush, so only what the socket refused counts: 1048576 waiting bytes pass,
  // one more hangs up.
  if (backlog() > kLargestBacklog) {
    overflowed_ = true;
    hang_up();
    return false;
  }
  update_events();
  return true;
}

void Connection::hang_up() {
  if (!failed_) flush();
  failed_ = true;
  queue_.clear();
  sent_ = 0;
  shutdown(socket_.get(), SHUT_RDWR);
  update_events();
}

void Connection::on_ready(short ready) {
  if ((ready & POLLOUT) != 0 && !failed_) {
    const bool had_backlog = backlog() != 0;
    if (!flush()) {
      hang_up();
    } else {
      update_events();
      if (had_backlog && backlog() == 0 && on_drained_) on_drained_();
    }
  }
  // Comes last, because `receive` may destroy this object.
  if ((ready & (POLLIN | POLLHUP | POLLERR)) != 0) receive();
}

bool Connection::flush() {
  while (sent_ < queue_.size()) {
    const ssize_t written = send(socket_.get(), queue_.data() + sent_, queue_.size() - sent_,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    sent_ += static_cast<size_t>(written);
  }
  if (sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ > queue_.size() / 2) {
    // Drops the sent part only when it outweighs the rest: with 600 of 1000 bytes sent, 400 move;
    // with 400 sent, nothing does.
    queue_.erase(0, sent_);
    sent_ = 0;
  }
  return true;
}

// Asking for POLLOUT with nothing to send would wake the main loop again and again.
void Connection::update_events() { watch_.set_events(backlog() != 0 ? POLLIN | POLLOUT : POLLIN); }

void Connection::receive() {
  std::array<char, kInputChunk> buffer;
  const ssize_t received = recv(socket_.get(), buffer.data(), buffer.size(), 0);
  if (received > 0) {
    if (!failed_) on_input_({buffer.data(), static_cast<size_t>(received)});
  } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
    // A copy, because the call destroys this object.
    std::function<void()>{on_closed_}();
  }
}

}  // namespace tormel::engine
