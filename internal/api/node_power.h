#pragma once

#include "internal/api/endpoints.h"

namespace tormel::api {

// Stopping or restarting the host (nodePowerOff, nodeRestart) and passing API requests on to
// another Node's daemon (relay).
void AddNodePowerHandlers(Server& server, HandlerMap& handlers);

// The headers that prove who the caller is to this daemon; a relayed request never carries them.
inline constexpr std::string_view kCredentialHeaders[] = {"Cookie", "Authorization",
                                                          "Proxy-Authorization"};

}  // namespace tormel::api
