#pragma once

#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/rbac/rbac.h"

// Who makes a request, as carried by its context (Context::WithValue).
namespace tormel::extension {

// Set by an extension on a request that a daemon makes on its own behalf.
struct DaemonCaller {
  std::string By;
  std::vector<rbac::Permission> May;
};

// Set by an extension on a request that a peer daemon makes for one of its users.
struct PeerUser {
  std::string User;
  std::string Via;
};

// Set by the API for the handlers of extensions.
struct RequestIdentity {
  std::string User;   // "local" when the daemon requires no authentication.
  std::string Actor;  // As the audit log names the caller.
};

// Null when the context carries none.
inline const DaemonCaller* DaemonCallerOf(const Context& ctx) { return ctx.Value<DaemonCaller>(); }
inline const PeerUser* PeerUserOf(const Context& ctx) { return ctx.Value<PeerUser>(); }

}  // namespace tormel::extension
