#include "internal/http/event_stream.h"

#include "pkg/base/text.h"

namespace tormel::http {

inline constexpr ErrorClass ErrNotStreaming{"streaming is not supported by this server"};

Result<EventStream> EventStream::Start(ResponseWriter& response, const Request& request) {
  if (!response.CanFlush()) return ErrNotStreaming;
  Headers& header = response.header();
  header.Set("Content-Type", "text/event-stream");
  header.Set("Cache-Control", "no-cache");
  header.Set("Connection", "keep-alive");
  header.Set("X-Accel-Buffering", "no");
  response.WriteHeader(200);
  TRY(response.Flush());
  return EventStream(response, request.context());
}

Status EventStream::Comment(std::string_view text) {
  return WriteBlock(": " + std::string(text) + "\n\n");
}

Status EventStream::Send(std::string_view event, std::string_view data) {
  std::string block = "event: " + std::string(event) + "\n";
  for (std::string_view line : Split(data, '\n')) block += "data: " + std::string(line) + "\n";
  return WriteBlock(block + "\n");
}

Status EventStream::WriteBlock(std::string_view block) {
  TRY(ctx_.Check());
  TRY(response_->Write(block));
  return response_->Flush();
}

}  // namespace tormel::http
