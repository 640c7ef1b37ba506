/*
 * Decides whether a WebSocket handshake may go on, and reads an upgraded connection as a stream of
 * bytes. Upgrade checks the origin first, answers 403 to a foreign one, and otherwise picks a
 * subprotocol and hands the request to the writer's TakeWebSocket. WebSocketStream keeps the
 * unread rest of one message between calls.
 */
#include "internal/http/websocket.h"

#include <algorithm>

#include "pkg/base/text.h"

namespace tormel::http {
namespace {

// The host part of an origin such as "https://host:port".
std::string_view OriginHost(std::string_view origin) {
  const size_t scheme = origin.find("://");
  // An origin without "://", such as "null", has no host part and gives an empty view.
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = origin.substr(scheme + 3);
  // The port stays in the result, so OriginAllowed compares it along with the name.
  return rest.substr(0, rest.find_first_of("/?#"));
}

std::string ChooseSubprotocol(const Request& request, const std::vector<std::string>& offered) {
  std::vector<std::string> asked;
  for (std::string_view value : request.headers().Values("Sec-WebSocket-Protocol")) {
    for (std::string_view token : Split(value, ',')) asked.emplace_back(Trim(token));
  }
  for (const std::string& candidate : offered) {
    if (std::find(asked.begin(), asked.end(), candidate) != asked.end()) return candidate;
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<WebSocket>> ResponseWriter::TakeWebSocket(Request&, std::string_view,
                                                                 std::optional<size_t>) {
  return ErrNotUpgradable;
}

void ReplyText(ResponseWriter& response, int status, std::string_view body) {
  response.header().Set("Content-Type", "text/plain; charset=utf-8");
  response.WriteHeader(status);
  if (const Status sent = response.Write(body); !sent.ok()) return;
}

bool OriginAllowed(const Request& request) {
  if (!request.headers().Has("Origin")) return true;
  return ToLower(OriginHost(request.headers().Get("Origin"))) == ToLower(request.Host());
}

Result<std::unique_ptr<WebSocket>> Upgrade(ResponseWriter& response, Request& request,
                                           const WebSocketOptions& options) {
  if (!OriginAllowed(request)) {
    ReplyText(response, 403, "Forbidden\n");
    return Errorf("websocket origin {} not allowed for host {}",
                  Quote(request.headers().Get("Origin")), Quote(request.Host()));
  }
  return response.TakeWebSocket(request, ChooseSubprotocol(request, options.subprotocols),
                                options.read_limit);
}

Result<size_t> WebSocketStream::Read(const Context& ctx, std::span<char> buffer) {
  // A loop, since an empty message leaves nothing to hand out and a result of 0 would tell the
  // caller that the connection has ended.
  while (offset_ == pending_.size()) {
    Result<WebSocketMessage> message = socket_.Read(ctx);
    if (message.Is(ErrWebSocketClosed)) return size_t{0};
    if (!message.ok()) return message.error();
    pending_ = std::move(message->data);
    offset_ = 0;
  }
  // A 10-byte message read through a 4-byte buffer comes out as 4, 4 and 2 bytes; only the call
  // after that fetches the next message.
  const size_t n = std::min(buffer.size(), pending_.size() - offset_);
  std::copy_n(pending_.data() + offset_, n, buffer.data());
  offset_ += n;
  return n;
}

}  // namespace tormel::http
