#include "internal/api/endpoints.h"
#include "internal/api/server.h"

namespace tormel::api {

void AddNodeHandlers(Server&, HandlerMap&) {}

}  // namespace tormel::api
