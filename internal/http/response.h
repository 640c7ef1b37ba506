#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/request.h"

namespace tormel::http {

class WebSocket;

inline constexpr ErrorClass ErrNotUpgradable{"this response cannot become a WebSocket"};

// How a handler answers. One thread writes to it at a time.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  // The fields to send; changes after the status has gone out are ignored.
  virtual Headers& header() = 0;
  // Sends the status and the header; only the first call counts.
  virtual void WriteHeader(int status) = 0;
  // Sends status 200 first when no status has gone out.
  virtual Status Write(std::string_view data) = 0;
  // Pushes what has been written to the client now; fails when this writer cannot stream.
  virtual Status Flush() = 0;
  virtual bool CanFlush() const = 0;
  // 0 until a status has gone out.
  virtual int status() const = 0;

  // For Upgrade (websocket.h): completes the handshake of `request`, whose Origin has been
  // checked, and takes the connection. Fails with ErrNotUpgradable where there is no connection.
  virtual Result<std::unique_ptr<WebSocket>> TakeWebSocket(Request& request,
                                                           std::string_view subprotocol,
                                                           std::optional<size_t> read_limit);
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// A whole plain-text answer. A write can fail only when the client has gone, and then the server
// ends the connection, so there is nothing to report.
void ReplyText(ResponseWriter& response, int status, std::string_view body);

}  // namespace tormel::http
