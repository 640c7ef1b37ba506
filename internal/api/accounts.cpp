/*
 * Fills one handler map for the account endpoints by passing it through three registration
 * functions in turn.
 */
#include "internal/api/accounts.h"
#include "internal/api/endpoints.h"
#include "internal/api/server.h"

namespace tormel::api {

void AddAccountHandlers(Server& server, HandlerMap& handlers) {
  AddSettingsHandlers(server, handlers);
  AddUserHandlers(server, handlers);
  AddRecoveryHandlers(server, handlers);
}

}  // namespace tormel::api
