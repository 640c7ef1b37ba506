#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "internal/http/server.h"
#include "pkg/base/fd.h"
#include "pkg/base/log.h"

namespace tormel::api {

// "host:port" apart, with brackets around an IPv6 literal as in "[::1]:8676".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view address);

// Whether a listen address reaches this host only. An empty host (all interfaces) does not; the
// host "localhost" in lower case does, and so do addresses in 127.0.0.0/8 and ::1.
Result<bool> IsLoopbackAddr(std::string_view address);

// A TCP listener on `address`, for any of the host's families.
Result<UniqueFd> ListenTCP(const std::string& address);
// The port that a listener is bound to.
uint16_t PortOf(int listener);
std::string AddressOf(int listener);

struct ListenerLimits {
  // Connections that are open at once; one more is closed at once.
  size_t max_connections = 4096;
  // Connections still waiting for their first byte, which slow clients could otherwise pile up.
  size_t max_waiting = 256;
  // How long a new connection may take to send its first byte.
  Duration first_byte_timeout = 10s;
};

// Accepts on a listener and serves each connection on a task of its own. The first byte of a
// connection decides where it goes: 0x16 (a TLS handshake) to `tls`, anything else to `plain`;
// without `tls` every connection goes to `plain`.
class Listener {
 public:
  Listener(UniqueFd listener, http::Server* tls, http::Server* plain, ListenerLimits limits,
           Logger log);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Accepts until Close; then the connections that have not been handed over are closed. Fails
  // only when the listener itself does.
  Status Run();
  // Stops Run soon; safe on any thread, more than once.
  void Close();
  // Waits for every connection task to return, once the servers have shut down.
  Status Join(Duration grace);

  size_t open() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tormel::api
