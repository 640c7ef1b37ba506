#include "internal/api/endpoints.h"
#include "internal/api/server.h"

namespace tormel::api {

void AddExecutionSpaceHandlers(Server&, HandlerMap&) {}

}  // namespace tormel::api
