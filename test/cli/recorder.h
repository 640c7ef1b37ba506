#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/base/fd.h"

namespace tormel::cli::test {

struct Recorded {
  std::string method;
  std::string target;  // As it stood in the request line.
  std::vector<std::pair<std::string, std::string>> headers;  // Names in lower case.
  std::string body;

  std::optional<std::string> Header(const std::string& lower_name) const;
};

// One piece of a streamed reply, written after a pause.
struct Piece {
  Duration after;
  std::string text;
};

// An HTTP/1.1 server on a loopback port that records every request and gives each the same
// reply. With a certificate and key it speaks TLS.
class Recorder {
 public:
  struct Tls {
    std::string certificate;
    std::string key;
  };

  explicit Recorder(std::optional<Tls> tls = std::nullopt);
  ~Recorder();

  uint16_t port() const { return port_; }
  std::string Url() const;

  void Reply(int status, std::string reason, std::string body,
             std::string content_type = "application/json");
  // A chunked 200 event stream; with `finish` false the connection drops without its last chunk,
  // as when the daemon dies.
  void Stream(std::vector<Piece> pieces, bool finish = true);

  std::vector<Recorded> Requests() const;

 private:
  struct Connection;
  void Serve();
  void Handle(Connection& connection);

  std::optional<Tls> tls_;
  void* context_ = nullptr;  // SSL_CTX
  UniqueFd listener_;
  UniqueFd stop_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Recorded> requests_;
  int status_ = 200;
  std::string reason_ = "OK";
  std::string body_ = "{}";
  std::string content_type_ = "application/json";
  std::optional<std::vector<Piece>> stream_;
  bool finish_ = true;
  std::thread thread_;
};

}  // namespace tormel::cli::test
