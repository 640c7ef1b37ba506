#pragma once

#include <map>
#include <string>

#include "internal/http/request.h"
#include "internal/http/response.h"
#include "pkg/domain/execution_space.h"

// The endpoint files: each adds the handlers of its routes, by the route record's handler name.
// A route whose handler no file adds answers 501.
namespace tormel::api {

class Server;

using HandlerMap = std::map<std::string, http::Handler, std::less<>>;

void AddExecutionSpaceHandlers(Server& server, HandlerMap& handlers);  // execution_spaces.cpp
void AddLifecycleHandlers(Server& server, HandlerMap& handlers);       // lifecycle.cpp
void AddNodeHandlers(Server& server, HandlerMap& handlers);            // nodes.cpp
void AddStorageHandlers(Server& server, HandlerMap& handlers);         // storage.cpp
void AddNetworkHandlers(Server& server, HandlerMap& handlers);         // networks.cpp
void AddAccountHandlers(Server& server, HandlerMap& handlers);         // accounts.cpp
void AddStreamHandlers(Server& server, HandlerMap& handlers);          // streams.cpp

// The definition as the caller may read it: the guest's password and SSH private key only for
// those who may change this Execution Space. Every reply that carries a definition goes through it.
domain::ExecutionSpace VisibleTo(const Server& server, const http::Request& request,
                                 domain::ExecutionSpace space);

}  // namespace tormel::api
