#pragma once

#include "internal/api/endpoints.h"

namespace tormel::api {

// Stopping or restarting the host (nodePowerOff, nodeRestart) and passing API requests on to
// another Node's daemon (relay).
void AddNodePowerHandlers(Server& server, HandlerMap& handlers);

// The headers that say who the caller is to this daemon; a relayed request never carries them; the
// relay is told the user itself.
inline constexpr std::string_view kCredentialHeaders[] = {
    "Cookie", "Authorization", "Proxy-Authorization", "X-TORMEL-On-Behalf-Of"};

}  // namespace tormel::api
