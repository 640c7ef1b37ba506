/*
 * Removes the secrets from an execution space's GuestInit unless the requester may also write
 * execution spaces with that ID; the caller's own object stays unchanged.
 */
#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "pkg/rbac/rbac.h"

namespace tormel::api {

domain::ExecutionSpace VisibleTo(const Server& server, const http::Request& request,
                                 domain::ExecutionSpace space) {
  if (!server.MayAlsoAbout(request, rbac::kExecutionSpaces, rbac::kWrite, space.ID)) {
    space.GuestInit = space.GuestInit.WithoutSecrets();
  }
  return space;
}

}  // namespace tormel::api
