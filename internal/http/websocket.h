#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/response.h"

namespace tormel::http {

inline constexpr ErrorClass ErrWebSocketClosed{"websocket closed"};

inline constexpr size_t kDefaultWebSocketReadLimit = 32768;

// Close codes of RFC 6455.
inline constexpr int kCloseNormal = 1000;
inline constexpr int kCloseGoingAway = 1001;
inline constexpr int kCloseTooBig = 1009;

struct WebSocketOptions {
  // Offered to the client, in order of preference; the first that the client also asks for wins.
  std::vector<std::string> subprotocols;
  // Per received message; none switches the limit off. A longer message closes with 1009.
  std::optional<size_t> read_limit = kDefaultWebSocketReadLimit;
};

struct WebSocketMessage {
  bool binary = true;
  std::string data;
};

// The close that ended a connection, carried by ErrWebSocketClosed errors (Error::As).
struct WebSocketClose {
  int code = 0;
  std::string reason;
};

// An upgraded connection. Read may run on one thread while Write or Close run on another.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Empty when none was chosen.
  virtual const std::string& subprotocol() const = 0;
  virtual void SetReadLimit(std::optional<size_t> limit) = 0;
  // The next whole message; ErrWebSocketClosed once the connection has ended.
  virtual Result<WebSocketMessage> Read(const Context& ctx) = 0;
  virtual Status Write(const Context& ctx, bool binary, std::string_view data) = 0;
  // Sends the close frame and ends the connection; later calls do nothing.
  virtual Status Close(int code, std::string_view reason = {}) = 0;
};

// Whether a browser's handshake may go on: no Origin, or one whose host equals Host regardless
// of case.
bool OriginAllowed(const Request& request);

// Answers 403 to a foreign Origin and otherwise completes the handshake. On failure the request
// has been answered.
Result<std::unique_ptr<WebSocket>> Upgrade(ResponseWriter& response, Request& request,
                                           const WebSocketOptions& options = {});

// A connection seen as a stream of bytes: reads run through the received messages, each write
// is one binary message.
class WebSocketStream {
 public:
  explicit WebSocketStream(WebSocket& socket) : socket_(socket) {}

  // At least one byte; 0 once the connection has ended.
  Result<size_t> Read(const Context& ctx, std::span<char> buffer);
  Status Write(const Context& ctx, std::string_view data) { return socket_.Write(ctx, true, data); }
  Status Close(int code) { return socket_.Close(code); }

 private:
  WebSocket& socket_;
  std::string pending_;
  size_t offset_ = 0;
};

}  // namespace tormel::http
