#pragma once

#include <string>
#include <vector>

#include "pkg/base/json.h"

namespace tormel::api {

// What curl received.
struct CurlReply {
  int status = 0;
  std::string body;

  json::Value Json() const;
  // The first problem's field and message, or the message when there are none.
  std::string Problem() const;
};

// Requests to a served API, made by curl.
class Curl {
 public:
  explicit Curl(std::string base) : base_(std::move(base)) {}

  // A JSON body is sent as application/json; an empty one is not sent.
  CurlReply Call(const std::string& method, const std::string& path,
                 const std::string& body = "") const;
  // Any request: `arguments` go to curl before the URL.
  CurlReply Run(std::vector<std::string> arguments, const std::string& path) const;
  // POSTs the file as the raw body, as an image upload sends it.
  CurlReply Upload(const std::string& path, const std::string& file,
                   std::vector<std::string> more = {}) const;

 private:
  std::string base_;
};

}  // namespace tormel::api
