#pragma once

#include <string>

#include "internal/http/response.h"

namespace tormel::api {

// Answers every plain-HTTP request with 308 to the HTTPS form of the same address. With
// `port_from_request` the target keeps the port of the Host header (the same-port case);
// otherwise it names `port`, that of the HTTPS listener. A Host that could steer the target
// elsewhere gets 400 "this port serves HTTPS".
http::Handler RedirectHandler(std::string port, bool port_from_request);

}  // namespace tormel::api
