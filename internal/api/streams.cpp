#include "internal/api/endpoints.h"
#include "internal/api/server.h"

namespace tormel::api {

void AddStreamHandlers(Server&, HandlerMap&) {}

void Server::EndStreamsOfSession(std::string_view) {}
void Server::EndStreamsOfUser(std::string_view) {}

}  // namespace tormel::api
