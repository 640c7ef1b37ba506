#include "engine/platform/connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace tormel::engine {
namespace {

constexpr size_t kInputChunk = 4096;
constexpr Duration kWritePatience = 5s;

}  // namespace

Connection::Connection(UniqueFd socket, std::function<void(std::string_view)> on_input,
                       std::function<void()> on_closed)
    : socket_(std::move(socket)),
      on_input_(std::move(on_input)),
      on_closed_(std::move(on_closed)),
      watch_(socket_.get(), POLLIN, [this](short) { receive(); }) {}

bool Connection::write_all(std::string_view bytes) {
  if (WriteAll(Context().WithTimeout(kWritePatience), socket_.get(), bytes).ok()) return true;
  hang_up();
  return false;
}

void Connection::hang_up() { shutdown(socket_.get(), SHUT_RDWR); }

void Connection::receive() {
  std::array<char, kInputChunk> buffer;
  const ssize_t received = recv(socket_.get(), buffer.data(), buffer.size(), 0);
  if (received > 0) {
    on_input_({buffer.data(), static_cast<size_t>(received)});
  } else if (received == 0 || errno != EAGAIN) {
    // A copy, because the call destroys this object.
    std::function<void()>{on_closed_}();
  }
}

}  // namespace tormel::engine
