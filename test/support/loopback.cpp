/*
 * Reserves a loopback port by binding a socket to it, and makes both ends of connections through
 * it. The constructor only binds; Accept needs an earlier Listen. Failed system calls throw,
 * except in Accept, which returns its error, and Accepts, which answers false.
 */
#include "test/support/loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "test/support/expect.h"

namespace tormel::test {
namespace {

void MustSucceed(int result, std::string_view call) {
  if (result < 0) Must<void>(SystemError(call));
}

UniqueFd NewSocket() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  MustSucceed(fd.get(), "socket");
  return fd;
}

}  // namespace

LoopbackPort::LoopbackPort()
    : socket_(NewSocket()), address_{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}} {
  const int on = 1;
  auto* address = reinterpret_cast<sockaddr*>(&address_);
  socklen_t length = sizeof address_;
  // The port is still zero here, so the kernel picks a free one; getsockname then writes it into
  // `address_` for number() and ConnectSocket.
  MustSucceed(bind(socket_.get(), address, length), "bind");
  MustSucceed(getsockname(socket_.get(), address, &length), "getsockname");
  // Set last, so that the search for a free port shares none.
  MustSucceed(setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), "setsockopt");
}

void LoopbackPort::Listen() { MustSucceed(listen(socket_.get(), SOMAXCONN), "listen"); }

Result<UniqueFd> LoopbackPort::Accept(const Context& ctx) const {
  // The listening socket blocks, so waiting here first lets `ctx` bound the wait.
  TRY(WaitFd(ctx, socket_.get(), POLLIN));
  UniqueFd client(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!client.valid()) return SystemError("accept4");
  return client;
}

UniqueFd LoopbackPort::Connect() const {
  UniqueFd client = NewSocket();
  MustSucceed(ConnectSocket(client.get()), "connect");
  // Set only after connecting, since a non-blocking connect may report EINPROGRESS, which
  // MustSucceed would take for a failure.
  MustSucceed(fcntl(client.get(), F_SETFL, O_NONBLOCK), "fcntl");
  return client;
}

// The probe is a real connection, closed at once; a later Accept may still be handed it.
bool LoopbackPort::Accepts() const { return ConnectSocket(NewSocket().get()) == 0; }

int LoopbackPort::ConnectSocket(int client) const {
  return connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
}

}  // namespace tormel::test
