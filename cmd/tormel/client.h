#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/duration.h"
#include "pkg/base/result.h"

namespace tormel::cli {

struct Limits {
  // The whole of an ordinary exchange, reply included.
  Duration request = 300s;
  // The event stream has no overall limit: it lasts as long as the daemon sends. It ends when
  // nothing at all arrives for `idle`, three of the daemon's keep-alives.
  Duration connect = 30s;
  Duration idle = 60s;
};

struct Reply {
  long status = 0;
  std::string status_text;  // "404 Not Found"
  std::string body;
};

// The daemon's API at one base URL. Errors are those of the transport; a reply with any status
// is a reply.
class Client {
 public:
  // `base` loses one trailing "/". `ca_file`, when not empty, is the only certificate trusted.
  Client(std::string base, std::string token, std::string ca_file, Limits limits = {});

  // Without a body no Content-Type is sent.
  Result<Reply> Do(std::string_view method, std::string_view path,
                   const std::optional<std::string>& body,
                   std::string_view content_type = "application/json");

  // GETs `path` and hands over each line of a 200 reply's body without its line end, as it
  // arrives. A line may be at most 64 KiB long, its line end included.
  Status Follow(std::string_view path, const std::function<void(std::string_view)>& line);

  const std::string& base() const { return base_; }

 private:
  void WarnAboutPlainToken();

  std::string base_;
  std::string token_;
  std::string ca_file_;
  Limits limits_;
  bool warned_ = false;
};

// A path segment with everything but unreserved characters percent-escaped; "." and ".." too, so
// that a segment can never climb the path.
std::string EscapeSegment(std::string_view segment);

// Whether a plain http:// URL would carry a token off this machine.
bool SendsInTheClear(std::string_view url);

}  // namespace tormel::cli
