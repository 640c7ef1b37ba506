#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounts/accounts.h"
#include "internal/api/identity.h"
#include "internal/api/json_io.h"
#include "internal/api/login.h"
#include "internal/auth/client.h"
#include "internal/api/listener.h"
#include "internal/api/lock_table.h"
#include "internal/api/middleware.h"
#include "internal/api/router.h"
#include "internal/api/routes.h"
#include "internal/http/server.h"
#include "internal/store/audit_log.h"
#include "pkg/base/fd.h"
#include "pkg/base/log.h"
#include "pkg/domain/architecture.h"
#include "pkg/extension/hooks.h"

namespace tormel {
class TaskGroup;
}

namespace tormel::runtime {
class Manager;
}

namespace tormel::mail {
class Sender;
}

namespace tormel::hostconsole {
class Opener;
}

namespace tormel::api {

struct AccountState;

// "operator over 2 Execution Space(s), auditor", or "nothing".
std::string DescribeAssignments(const std::vector<rbac::Assignment>& assignments);

inline constexpr Duration kMaintainEvery = 5min;

// How long each phase of a connection may take; the daemon keeps the defaults, tests shorten them.
struct TimeoutSettings {
  Duration header = 10s;
  Duration idle = 120s;
  Duration first_byte = 10s;
  // Shared by every server of one Serve when it ends.
  Duration shutdown = 5s;
};

struct Config {
  // "host:port"; empty means "127.0.0.1:8676".
  std::string Addr;
  // Forced on for an address that is not loopback.
  bool RequireAuth = false;
  // Upper bound on a session's lifetime; zero means none, a negative value becomes zero.
  Duration SessionTTL{};
  // PEM files; both or neither.
  std::string TLSCert;
  std::string TLSKey;
  // Where a second listener redirects plain HTTP to HTTPS; empty means none.
  std::string HTTPRedirect;
  Logger Log;
  // The installation's machines; absent means the built-in ones.
  const domain::ArchitectureRegistry* Architectures = nullptr;
  // Checks sign-in passwords; absent, sign-in answers 503.
  std::shared_ptr<const auth::Authenticator> Authenticator;
  // The host's accounts; absent means the system's files.
  accounts::Source Accounts;
  // The sign-in service's admin group; absent, failing or empty means "tormel-admins".
  std::function<Result<std::string>(const Context&)> AdminGroup;
  // The clock; absent means the system's.
  std::function<Time()> Now;
  // Further browser origins to accept.
  std::vector<std::string> ExtraOrigins;
  // The browser console; empty when the daemon serves the API only.
  http::Handler UI;
  // Where handlers start work that outlives their request (power, mail); absent, such work is
  // refused. It must outlive the server.
  TaskGroup* Tasks = nullptr;
  // Sends the test mail and recovery links; absent means SMTP.
  std::shared_ptr<const mail::Sender> Mailer;

  // Opens host terminals; absent, the host terminal answers 503.
  std::shared_ptr<const hostconsole::Opener> ConsoleOpener;
  // Between the keep-alive comments of an event stream; zero means 20 s.
  Duration EventKeepalive{};
  // Between sweeps of uncollected terminals and of the streams of expired sessions; zero means
  // kStreamSweepEvery.
  Duration StreamSweep{};
  // How long a console client may send nothing before it is disconnected, even while output
  // flows; zero means 30 min.
  Duration ConsoleIdle{};

  TimeoutSettings Timeouts;
  ListenerLimits Limits;
};

class StreamHub;

// The daemon's HTTP side: the API under /api/v1, its streams and WebSockets, and the console,
// on one port for HTTPS and plain HTTP. Made once; never copied.
class Server {
 public:
  // Either of `db` and `manager` may be null where no handler needs it.
  static Result<std::unique_ptr<Server>> New(store::Database* db, runtime::Manager* manager,
                                             Config config);

  // Listens on the configured address and serves.
  Status ListenAndServe(const Context& ctx);
  // Serves until `ctx` ends, then gives every open request the shutdown time to finish, closes
  // what remains and returns once every connection task has ended.
  Status Serve(const Context& ctx, UniqueFd listener);

  // The middleware around the router. Each call builds a fresh chain over the same router.
  http::Handler Handler();

  // The record of the route that the router would pick, and whether the pattern has one.
  std::pair<RoutePermission, bool> PermissionFor(const http::Request& request) const;
  const Router& router() const { return router_; }

  // Whether the caller may call the matched route, and the refusal text when not.
  std::pair<bool, std::string> Authorised(const http::Request& request) const;
  // Whether the caller also holds a permission, about one Execution Space when the id is given.
  bool MayAlsoAbout(const http::Request& request, const rbac::Group& group,
                    const rbac::Level& level, std::string_view execution_space_id) const;
  // Whether the caller stands above the roles: the API token, root, anyone without sign-in, or,
  // while nobody holds any role, a member of the admin group.
  bool HasEverything(const http::Request& request, const Identity& identity) const;
  bool InAdminGroup(const Context& ctx, std::string_view user) const;
  SessionLimits Limits() const;

  // One round of housekeeping: purges expired sessions and password-reset links and prunes the
  // sign-in limiter. Serve runs it every kMaintainEvery; failures are logged, not returned.
  void Maintain(const Context& ctx);
  LoginLimiter& limiter() { return limiter_; }

  // Fails with the store's not-found error for an unknown Node, and with ErrNotLocal for a Node
  // of another host.
  Status RequireLocalNode(const Context& ctx, std::string_view id) const;

  // What the endpoint files (endpoints.h) reach the daemon through.
  store::Database* database() const { return st_; }
  runtime::Manager* manager() const { return mgr_; }
  const Auditor& auditor() const { return auditor_; }
  const Logger& log() const { return log_; }
  const Config& config() const { return cfg_; }
  Time Now() const { return now_(); }
  // Held from reading a Node to writing it back, by every edit of a Node, its pools and networks.
  LockTable& node_locks() { return node_locks_; }

  // Ends the streams and terminals opened under a session (by its cookie token), or under any
  // session of a user, when the session ends (streams.cpp).
  void EndStreamsOfSession(std::string_view token);
  void EndStreamsOfUser(std::string_view user);
  // The open streams and the terminals waiting for their tickets (stream_hub.h).
  StreamHub& streams() const { return *streams_; }

  // The settings cache, the recovery limiter and what else the account endpoints keep.
  AccountState& accounts() const { return *accounts_; }

  const std::string& Addr() const { return cfg_.Addr; }
  const std::vector<std::string>& Origins() const { return origins_; }
  bool RequiresAuth() const { return cfg_.RequireAuth; }
  bool TLSEnabled() const { return !cfg_.TLSCert.empty() && !cfg_.TLSKey.empty(); }

 private:
  Server(store::Database* db, runtime::Manager* manager, Config config, bool loopback);

  // routes.cpp's table on the router, then extension endpoints, "/api/" and the console.
  void Routes();
  http::Handler Guarded(Guard guard, http::Handler handler);

  // The middleware, outermost first (middleware.cpp).
  http::Handler RecoverMW(http::Handler next);
  http::Handler SecurityHeadersMW(http::Handler next);
  http::Handler LogMW(http::Handler next);
  http::Handler HostMW(http::Handler next);
  http::Handler CSRFMW(http::Handler next);
  http::Handler AuthMW(http::Handler next);

  // Identification (identity.cpp): none when nobody is identified.
  Result<std::optional<Identity>> Identify(http::ResponseWriter& response,
                                           const http::Request& request) const;
  void ClearCookie(http::ResponseWriter& response, const http::Request& request) const;
  void SessionStatus(http::ResponseWriter& response, http::Request& request);
  void Logout(http::ResponseWriter& response, http::Request& request);
  void Login(http::ResponseWriter& response, http::Request& request);

  // Roles (roles.cpp).
  void PermissionModelHandler(http::ResponseWriter& response, http::Request& request);
  void UserRoles(http::ResponseWriter& response, http::Request& request);
  void SetUserRoles(http::ResponseWriter& response, http::Request& request);
  // Fails when, after the change, nobody could grant permissions any more.
  Status WouldStrandTheInstallation(const http::Request& request, std::string_view user,
                                    const std::vector<rbac::Assignment>& next) const;

  // Handlers (handlers.cpp).
  void Health(http::ResponseWriter& response, http::Request& request);
  void Capabilities(http::ResponseWriter& response, http::Request& request);

  Config cfg_;
  store::Database* st_;
  runtime::Manager* mgr_;
  Logger log_;
  std::optional<store::AuditLog> audit_log_;
  Auditor auditor_;
  bool loopback_;
  std::vector<std::string> origins_;
  OriginRules rules_;
  Router router_;
  std::map<std::string, extension::Endpoint, std::less<>> extension_endpoints_;
  std::function<Time()> now_;
  LoginLimiter limiter_;
  LoginTurns turns_;
  LockTable node_locks_;
  std::shared_ptr<AccountState> accounts_;
  std::shared_ptr<StreamHub> streams_;
};

}  // namespace tormel::api
