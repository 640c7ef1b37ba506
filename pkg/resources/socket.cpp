/*
 * Carries requests to the resource service as JSON over a unix socket and turns its replies into
 * results. The three calls on Socket settle the operation name and go through Exchange, which
 * dials, writes the request and collects the reply. Exchange also keeps three failures apart: no
 * connection, no usable answer, and a refusal. Nothing is kept between calls.
 */
#include "pkg/resources/socket.h"

#include "pkg/base/json_form.h"
#include "pkg/base/json_stream.h"
#include "pkg/base/text.h"
#include "pkg/base/unix_socket.h"

namespace tormel::resources {
namespace {

constexpr Duration kDefaultTimeout = 10s;
constexpr size_t kReadSize = 4096;

struct Response {
  bool OK = false;
  std::string Reason;
  // The type is qualified because the member takes the same name.
  std::optional<resources::Usage> Usage;

  void Describe(json::Form& form) {
    form.Field("ok", OK);
    form.OmitEmpty("reason", Reason);
    form.OmitEmpty("usage", Usage);
  }
};

// The protocol escapes these three characters, which JSON can only hold inside strings.
std::string RequestLine(const Request& request) {
  std::string line = json::Encode(request);
  line = ReplaceAll(line, "<", "\\u003c");
  line = ReplaceAll(line, ">", "\\u003e");
  return ReplaceAll(line, "&", "\\u0026") + "\n";
}

// The service need neither end its reply with a newline nor close the connection.
Result<Response> ReadResponse(const Context& ctx, int connection) {
  std::string received;
  json::ValueScanner scanner;
  char chunk[kReadSize];
  while (size_t count = TRY(ReadSome(ctx, connection, chunk))) {
    received.append(chunk, count);
    if (std::optional<size_t> length = scanner.Scan(received)) {
      // Whatever follows the first complete value is cut off before decoding.
      return json::Decode<Response>(std::string_view(received).substr(0, *length));
    }
  }
  // The stream ended first: "EOF" if it brought nothing, "unexpected EOF" if it stopped inside a
  // value.
  return Error(received.empty() ? "EOF" : "unexpected EOF");
}

// Gives only a reply that says "ok".
Result<Response> Exchange(const Context& caller, const std::string& path, const Request& request) {
  // One context covers dialling, writing and reading, so the default limits the whole exchange and
  // not each step.
  const Context ctx = caller.deadline() ? caller : caller.WithTimeout(kDefaultTimeout);
  Result<UniqueFd> connection = DialUnix(ctx, path);
  if (!connection.ok()) {
    // Any failure to dial gets this class, a timeout included; its own cause survives only as
    // text.
    return Errorf("{}: {}", ErrResourceUnavailable, connection.error().message());
  }
  TRY(WriteAll(ctx, connection->get(), RequestLine(request)).Wrap("asking the resource helper"));
  Response response =
      TRY(ReadResponse(ctx, connection->get()).Wrap("the resource helper did not answer"));
  if (!response.OK) return Error(response.Reason);
  return response;
}

}  // namespace

void Request::Describe(json::Form& form) {
  form.Field("op", Op);
  form.Field("execution_space", ExecutionSpace);
  // Zeros and empty strings from here on are left out, so a request cannot state a weight of 0.
  form.OmitEmpty("pid", PID);
  form.OmitEmpty("cpu_weight", CPUWeight);
  form.OmitEmpty("io_weight", IOWeight);
  form.OmitEmpty("memory_high", MemoryHigh);
  form.OmitEmpty("actor", Actor);
}

void Usage::Describe(json::Form& form) {
  form.Field("memory_bytes", MemoryBytes);
  form.Field("cpu_microseconds", CPUMicroseconds);
  form.Field("cpu_weight", CPUWeight);
}

std::string Socket::path() const { return Path.empty() ? std::string(kDefaultSocket) : Path; }

Status Socket::Place(const Context& ctx, Request request) const {
  // Replaces whatever operation the caller had set, which is why the request is taken by value.
  request.Op = "place";
  TRY(Exchange(ctx, path(), request));
  return {};
}

Status Socket::Forget(const Context& ctx, const std::string& execution_space) const {
  const Request request{.Op = "forget", .ExecutionSpace = execution_space};
  TRY(Exchange(ctx, path(), request));
  return {};
}

Result<Usage> Socket::Usage(const Context& ctx, const std::string& execution_space) const {
  const Request request{.Op = "usage", .ExecutionSpace = execution_space};
  Response response = TRY(Exchange(ctx, path(), request));
  // A reply can say "ok" and still hold no figures; the error text is then empty unless a reason
  // came along.
  if (!response.Usage) return Error(response.Reason);
  return *response.Usage;
}

}  // namespace tormel::resources
