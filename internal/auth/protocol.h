#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/base/json_fwd.h"

// What tormeld and tormel-authd say to each other: one line of JSON each way.
namespace tormel::auth {

inline constexpr char kDefaultSocket[] = "/run/tormel/auth.sock";

inline constexpr std::string_view kOpAuthenticate = "authenticate";
inline constexpr std::string_view kOpSetPassword = "set-password";
inline constexpr std::string_view kOpCreateUser = "create-user";
inline constexpr std::string_view kOpDeleteUser = "delete-user";
inline constexpr std::string_view kOpLockUser = "lock-user";
inline constexpr std::string_view kOpUnlockUser = "unlock-user";
inline constexpr std::string_view kOpReboot = "reboot";
inline constexpr std::string_view kOpPowerOff = "power-off";
inline constexpr std::string_view kOpPolicy = "policy";

// An empty operation is an authentication too.
bool IsAuthentication(std::string_view op);
// Creating, deleting, locking or unlocking an account.
bool IsAccountOp(std::string_view op);
bool IsPowerOp(std::string_view op);

struct Request {
  std::string Op;
  std::string User;
  std::string Password;
  // The address of the person signing in, for PAM.
  std::string RHost;
  // Gives a new account a login shell and a home directory.
  bool Shell = false;

  void Describe(json::Form& form);
};

struct Response {
  bool OK = false;
  // Why not, in words for the person.
  std::string Reason;

  // Only in the reply to a policy request. An absent one counts as false.
  std::optional<bool> AllowShell;
  std::optional<bool> AllowPrivilegedReset;
  std::optional<bool> AllowPower;
  std::string AdminGroup;

  void Describe(json::Form& form);
};

}  // namespace tormel::auth
