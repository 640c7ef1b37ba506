#pragma once

#include <string>
#include <string_view>

#include "pkg/base/fd.h"
#include "pkg/base/json_form.h"
#include "pkg/base/json_stream.h"

// A connection to a host service carries one exchange: one line of JSON each way.
namespace tormel::rootsock {

inline constexpr size_t kMaxRequestSize = 4096;
inline constexpr Duration kExchangeTimeout = 10s;

// All that a peer learns about a request that could not be read; the details go to the log.
inline constexpr char kMalformedRequest[] = "malformed request";

// Reads through the newline, the end of the stream or `limit` bytes. No data at all is an error.
Result<std::string> ReadRequestLine(const Context& ctx, int connection, size_t limit);

// Refuses unknown keys and ignores whatever follows the first value.
template <class Request>
Result<Request> DecodeRequest(std::string_view line) {
  return json::Decode<Request>(json::FirstValue(line), json::UnknownKeys::kRefuse)
      .Wrap("{}", kMalformedRequest);
}

template <class Record>
std::string EncodeLine(const Record& record) {
  return json::Encode(record) + '\n';
}

// A peer that has gone away is not the service's problem, so a failed write is ignored.
template <class Response>
void Reply(const Context& ctx, int connection, const Response& response) {
  (void)WriteAll(ctx, connection, EncodeLine(response));
}

// Sends `line` with a duplicate of `descriptor` attached to it.
Status SendWithDescriptor(const Context& ctx, int connection, std::string_view line,
                          int descriptor);

}  // namespace tormel::rootsock
