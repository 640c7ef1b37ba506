#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "internal/api/storage_volumes.h"

namespace tormel::api {

void AddStorageHandlers(Server& server, HandlerMap& handlers) {
  AddVolumeHandlers(server, handlers);
}

}  // namespace tormel::api
