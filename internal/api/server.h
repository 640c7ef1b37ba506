#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/api/listener.h"
#include "internal/http/server.h"
#include "pkg/base/fd.h"
#include "pkg/base/log.h"

namespace tormel::store {
class Database;
}
namespace tormel::runtime {
class Manager;
}

namespace tormel::api {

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
  // Further browser origins to accept.
  std::vector<std::string> ExtraOrigins;
  // The browser console; empty when the daemon serves the API only.
  http::Handler UI;

  TimeoutSettings Timeouts;
  ListenerLimits Limits;
};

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

  // The middleware around the router.
  http::Handler Handler();

  const std::string& Addr() const { return cfg_.Addr; }
  const std::vector<std::string>& Origins() const { return origins_; }
  bool RequiresAuth() const { return cfg_.RequireAuth; }
  bool TLSEnabled() const { return !cfg_.TLSCert.empty() && !cfg_.TLSKey.empty(); }

 private:
  Server(store::Database* db, runtime::Manager* manager, Config config);
  void Route(http::ResponseWriter& response, http::Request& request);

  Config cfg_;
  store::Database* st_;
  runtime::Manager* mgr_;
  Logger log_;
  std::vector<std::string> origins_;
  bool loopback_ = false;
};

}  // namespace tormel::api
