#pragma once

#include "internal/api/endpoints.h"

namespace tormel::api {

// The volume routes of the local Node (storage_volumes.cpp); the pool routes are in storage.cpp.
void AddVolumeHandlers(Server& server, HandlerMap& handlers);

}  // namespace tormel::api
