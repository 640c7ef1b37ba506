#pragma once

#include "internal/auth/protocol.h"
#include "pkg/base/context.h"

namespace tormel::auth {

// Reads and validates the one request of a connection. What passes is safe to hand to PAM and the
// host's tools: it cannot pose as an option, be cut short by a NUL, or add a line to chpasswd's
// input. No error quotes the password.
Result<Request> ReadRequest(const Context& ctx, int connection);

}  // namespace tormel::auth
