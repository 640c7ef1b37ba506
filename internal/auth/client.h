#pragma once

#include <string>
#include <string_view>

#include "internal/auth/protocol.h"
#include "pkg/base/context.h"

// The daemon's side of tormel-authd: one connection per question.
namespace tormel::auth {

inline constexpr ErrorClass ErrAuthUnavailable{"the authentication service is unavailable"};

struct Policy {
  bool AllowPrivilegedReset = false;
  bool AllowShell = false;
  std::string AdminGroup;  // May be empty: callers then use their own default.
  bool AllowPower = false;
};

// An answer of the service: a refusal is a normal answer, with the service's reason.
struct Verdict {
  bool accepted = false;
  std::string reason;
};

// Checks sign-in passwords.
class Authenticator {
 public:
  virtual ~Authenticator() = default;
  virtual Result<Verdict> Authenticate(const Context& ctx, std::string_view user,
                                       std::string_view password,
                                       std::string_view remote_host) const = 0;
};

// What else a sign-in service may offer; the API asks for each by casting its authenticator.
class PolicyReader {
 public:
  virtual ~PolicyReader() = default;
  virtual Result<auth::Policy> Policy(const Context& ctx) const = 0;
};

class PasswordSetter {
 public:
  virtual ~PasswordSetter() = default;
  virtual Result<Verdict> SetPassword(const Context& ctx, std::string_view user,
                                      std::string_view password) const = 0;
};

class UserManager {
 public:
  virtual ~UserManager() = default;
  virtual Result<Verdict> ManageUser(const Context& ctx, std::string_view op,
                                     std::string_view user, bool shell) const = 0;
};

// Immutable; any number of threads may call it at once.
class Socket : public Authenticator, public PolicyReader, public PasswordSetter, public UserManager {
 public:
  // Empty means kDefaultSocket; zero or less means 30 s for one exchange.
  explicit Socket(std::string path = {}, Duration timeout = {});

  Result<Verdict> Authenticate(const Context& ctx, std::string_view user, std::string_view password,
                               std::string_view remote_host) const override;
  Result<Verdict> SetPassword(const Context& ctx, std::string_view user,
                              std::string_view password) const override;
  // `op` is passed on as it is: the service refuses what it does not know.
  Result<Verdict> ManageUser(const Context& ctx, std::string_view op, std::string_view user,
                             bool shell) const override;
  // Only "power-off" and "reboot"; anything else fails before connecting.
  Result<Verdict> Power(const Context& ctx, std::string_view action) const;
  Result<auth::Policy> Policy(const Context& ctx) const override;

  // One exchange. Failures to reach or understand the service are of ErrAuthUnavailable.
  Result<Response> Exchange(const Context& ctx, const Request& request) const;

 private:
  std::string path_;
  Duration timeout_;
};

// Writes `wire` to the connection in one go and then overwrites all of it with zero bytes,
// whether or not the write succeeded, so that no password stays behind in it.
Status SendAndWipe(const Context& ctx, int connection, std::string& wire);

// Reads the first JSON value of a reply of at most 4096 bytes.
Result<Response> ReadReply(const Context& ctx, int connection);

}  // namespace tormel::auth
