#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "pkg/base/context.h"
#include "pkg/base/fd.h"

namespace tormel::test {

// A TCP port of 127.0.0.1 that no other test is given while this object lives. Until Listen is
// called, whoever binds with SO_REUSEADDR may listen on it.
class LoopbackPort {
 public:
  LoopbackPort();

  uint16_t number() const { return ntohs(address_.sin_port); }

  // Clients can then connect, but are never served unless accepted.
  void Listen();
  // The next client, once one has connected; a non-blocking socket.
  Result<UniqueFd> Accept(const Context& ctx) const;
  // A non-blocking connection to whoever listens.
  UniqueFd Connect() const;
  // Whether anybody listens.
  bool Accepts() const;

 private:
  int ConnectSocket(int client) const;

  UniqueFd socket_;
  sockaddr_in address_;
};

}  // namespace tormel::test
