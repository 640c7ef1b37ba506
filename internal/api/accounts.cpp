#include "internal/api/endpoints.h"
#include "internal/api/server.h"

namespace tormel::api {

void AddAccountHandlers(Server&, HandlerMap&) {}

}  // namespace tormel::api
