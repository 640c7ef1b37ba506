#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/context.h"

// What handlers see of HTTP. Nothing here needs a live socket: tests and in-process callers build
// a Request and hand a Recorder (recorder.h) as the response.
namespace tormel::http {

inline constexpr ErrorClass ErrBodyTooLarge{"request body too large"};
inline constexpr ErrorClass ErrClientGone{"the client has gone"};

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // The first value of `name`, or empty.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string_view> Values(std::string_view name) const;
  // Replaces every field of that name.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// Where a request's body comes from; read from one thread at a time.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // At least one byte, or 0 at the end of the body.
  virtual Result<size_t> Read(std::span<char> buffer) = 0;
};

class Request {
 public:
  // `target` is the request target as sent: the path, then optionally "?" and the query.
  Request(std::string method, std::string target);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The path as sent, still percent-encoded.
  const std::string& path() const { return path_; }
  const std::string& raw_query() const { return raw_query_; }
  // The first value of a query parameter, decoded; empty when absent.
  std::string QueryValue(std::string_view name) const;

  Headers& headers() { return headers_; }
  const Headers& headers() const { return headers_; }
  std::string_view Host() const { return headers_.Get("Host"); }

  // Ends when the client goes or the server stops.
  const Context& context() const { return ctx_; }
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }

  // "address:port" of the client; IPv6 addresses in brackets.
  const std::string& peer() const { return peer_; }
  void SetPeer(std::string peer) { peer_ = std::move(peer); }
  bool tls() const { return tls_; }
  void SetTLS(bool tls) { tls_ = tls; }

  // Filled by the router; decoded.
  std::string PathValue(std::string_view name) const;
  void SetPathValue(std::string name, std::string value);
  const std::map<std::string, std::string, std::less<>>& path_values() const {
    return path_values_;
  }

  // A whole body at once, for tests and in-process callers.
  void SetBody(std::string body);
  void SetBodySource(std::unique_ptr<BodySource> source);
  // Reading beyond `limit` bytes fails with ErrBodyTooLarge; no limit by default.
  void SetBodyLimit(std::optional<size_t> limit) { body_limit_ = limit; }
  // At least one byte, or 0 at the end of the body.
  Result<size_t> ReadBody(std::span<char> buffer);
  // The rest of the body, within the limit.
  Result<std::string> ReadWholeBody();
  // Whether the body has been read to its end (an absent body has).
  bool body_consumed() const { return body_ended_; }

 private:
  std::string method_;
  std::string target_;
  std::string path_;
  std::string raw_query_;
  Headers headers_;
  Context ctx_;
  std::string peer_;
  bool tls_ = false;
  std::map<std::string, std::string, std::less<>> path_values_;
  std::unique_ptr<BodySource> body_;
  std::optional<size_t> body_limit_;
  size_t body_read_ = 0;
  bool body_ended_ = true;
};

// Undoes %XX escapes; fails on a malformed escape. With `plus_is_space`, as in a query.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space = false);

// "OK", "Not Found", ...; "Status N" for codes without a known text.
std::string StatusText(int status);

}  // namespace tormel::http
