#pragma once

#include <sys/socket.h>

#include <memory>
#include <string>

#include "internal/http/response.h"
#include "pkg/base/fd.h"
#include "pkg/base/log.h"

namespace tormel::http {

// "host:port", with an IPv6 host in brackets.
std::string AddressText(const sockaddr_storage& address);

// A loaded certificate and key, shared by every connection that a Server takes over TLS.
class TLSConfig {
 public:
  virtual ~TLSConfig() = default;
};

// Reads a PEM certificate chain and its key; TLS 1.2 is the lowest version offered.
Result<std::shared_ptr<TLSConfig>> LoadTLS(const std::string& cert_file,
                                           const std::string& key_file);

struct ServerOptions {
  Handler handler;
  // How long the header of a request, and a TLS handshake, may take.
  Duration header_timeout = 10s;
  // How long a connection may wait for its next request; zero waits for ever.
  Duration idle_timeout = 120s;
  // Null serves plain HTTP.
  std::shared_ptr<TLSConfig> tls;
  size_t max_header_bytes = 1 << 20;
  Logger log;
};

// HTTP/1.1 on connections that the caller accepts. A connection is served on the thread that
// hands it over; a request's handler runs there too, and its context ends when the client hangs
// up or the server stops. There is no read or write timeout beyond the header's, so event
// streams and WebSockets stay open. Safe on any thread.
class Server {
 public:
  explicit Server(ServerOptions options);
  // Ends every connection and waits for them.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves `connection`, a connected TCP socket, until it closes. A connection handed over
  // after Shutdown has begun is closed at once.
  void ServeConnection(UniqueFd connection);

  // Closes idle connections at once, lets requests run until `deadline`, then ends every
  // connection that is left, cancels its request and waits until its handler has returned.
  void Shutdown(Context::Clock::time_point deadline);

  // Connections being served.
  size_t connections() const;

  struct Impl;  // Known to server.cpp only.

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tormel::http
