/*
 * Classifies operation names and maps requests and replies to their JSON keys, leaving out
 * optional fields that are empty.
 */
#include "internal/auth/protocol.h"

#include "pkg/base/json_form.h"

namespace tormel::auth {

// A request without an op is a sign-in, which is the form that Socket::Authenticate sends.
bool IsAuthentication(std::string_view op) { return op.empty() || op == kOpAuthenticate; }

bool IsAccountOp(std::string_view op) {
  return op == kOpCreateUser || op == kOpDeleteUser || op == kOpLockUser || op == kOpUnlockUser;
}

bool IsPowerOp(std::string_view op) { return op == kOpReboot || op == kOpPowerOff; }

void Request::Describe(json::Form& form) {
  form.OmitEmpty("op", Op);
  // User and password are written even when empty, so account and power requests carry them too.
  form.Field("user", User);
  form.Field("password", Password);
  form.OmitEmpty("rhost", RHost);
  form.OmitEmpty("shell", Shell);
}

void Response::Describe(json::Form& form) {
  form.Field("ok", OK);
  form.OmitEmpty("reason", Reason);
  form.OmitEmpty("allow_shell", AllowShell);
  form.OmitEmpty("allow_privileged_reset", AllowPrivilegedReset);
  form.OmitEmpty("allow_power", AllowPower);
  form.OmitEmpty("admin_group", AdminGroup);
}

}  // namespace tormel::auth
