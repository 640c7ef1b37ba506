/*
 * Builds the handler that turns a plain-HTTP request into a 308 to the same host and target over
 * HTTPS.
 */
#include "internal/api/redirect.h"

#include "internal/api/listener.h"

namespace tormel::api {

http::Handler RedirectHandler(std::string port, bool port_from_request) {
  return [port = std::move(port), port_from_request](http::ResponseWriter& response,
                                                      http::Request& request) {
    std::string host(request.Host());
    std::string target_port = port;
    // A Host without a port keeps `port`, even when port_from_request is set.
    if (Result<std::pair<std::string, std::string>> parts = SplitHostPort(host); parts.ok()) {
      host = parts->first;
      if (port_from_request) target_port = parts->second;
    }
    // Brackets are stripped here and put back below if the host contains a colon, so "[::1]" comes
    // out the same with or without a port.
    const size_t begin = host.find_first_not_of("[]");
    host = begin == std::string::npos ? "" : host.substr(begin, host.find_last_not_of("[]") - begin + 1);
    if (host.empty() || host.find_first_of("/\\@?#% ") != std::string::npos) {
      http::ReplyText(response, 400, "this port serves HTTPS\n");
      return;
    }
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    if (target_port != "443") host += ":" + target_port;
    response.header().Set("Location", "https://" + host + request.target());
    response.WriteHeader(308);
  };
}

}  // namespace tormel::api
