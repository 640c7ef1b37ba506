#pragma once

#include <string_view>

#include "internal/http/response.h"

namespace tormel::http {

// A text/event-stream answer. Every block is flushed at once; a client that has gone is seen in
// the request's context even while nothing is written.
class EventStream {
 public:
  // Sends status 200 with the stream's header fields. Fails, sending nothing, when the response
  // cannot be flushed piecewise.
  static Result<EventStream> Start(ResponseWriter& response, const Request& request);

  // ": <text>" and an empty line.
  Status Comment(std::string_view text);
  // "event: <event>", one "data: " line per line of `data`, and an empty line.
  Status Send(std::string_view event, std::string_view data);

  // Ends when the client goes or the server stops.
  const Context& context() const { return ctx_; }

 private:
  EventStream(ResponseWriter& response, Context ctx) : response_(&response), ctx_(std::move(ctx)) {}
  Status WriteBlock(std::string_view block);

  ResponseWriter* response_;
  Context ctx_;
};

}  // namespace tormel::http
