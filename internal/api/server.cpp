/*
 * Checks the configuration, assembles the server and runs it until its context ends or a listener
 * stops. New settles the defaults and refuses contradictory settings before the constructor runs,
 * and the constructor registers the routes last. Serve starts the listeners and the housekeeping,
 * waits, then takes everything down in a fixed order within time limits. Handler gives the same
 * request chain without a socket.
 */
#include "internal/api/server.h"

#include "internal/api/accounts.h"
#include "internal/api/redirect.h"
#include "internal/api/stream_hub.h"
#include "pkg/base/queue.h"
#include "pkg/base/task_group.h"

namespace tormel::api {

Result<std::unique_ptr<Server>> Server::New(store::Database* db, runtime::Manager* manager,
                                            Config config) {
  if (config.Addr.empty()) config.Addr = "127.0.0.1:8676";
  const bool loopback = TRY(IsLoopbackAddr(config.Addr));
  // Overrides the caller's choice: beyond loopback, authentication cannot be switched off.
  if (!loopback) config.RequireAuth = true;
  if (config.SessionTTL < Duration::zero()) config.SessionTTL = Duration::zero();
  // True when exactly one of the two is set. The next check can therefore look at the certificate
  // alone.
  if (config.TLSCert.empty() != config.TLSKey.empty()) {
    return Error("a TLS certificate and key must be given together");
  }
  if (!config.HTTPRedirect.empty() && config.TLSCert.empty()) {
    return Error("an HTTP redirect needs TLS to redirect to");
  }
  return std::unique_ptr<Server>(new Server(db, manager, std::move(config), loopback));
}

// Members are initialized in the order the class declares them, so cfg_ has to come before log_,
// and audit_log_ before auditor_. Without a database there is no audit log, and the auditor gets a
// null pointer.
Server::Server(store::Database* db, runtime::Manager* manager, Config config, bool loopback)
    : cfg_(std::move(config)), st_(db), mgr_(manager), log_(cfg_.Log),
      audit_log_(db ? std::make_optional<store::AuditLog>(*db) : std::nullopt),
      auditor_(audit_log_ ? &*audit_log_ : nullptr, log_), loopback_(loopback),
      accounts_(std::make_shared<AccountState>()) {
  // The list must be complete before rules_ is made from it.
  origins_ = SelfOrigins(cfg_.Addr);
  origins_.insert(origins_.end(), cfg_.ExtraOrigins.begin(), cfg_.ExtraOrigins.end());
  rules_ = OriginRules{origins_, cfg_.RequireAuth};
  now_ = cfg_.Now ? cfg_.Now : [] { return Time::Now(); };
  streams_ = NewStreamHub(*this);
  Routes();
}

Status Server::ListenAndServe(const Context& ctx) {
  UniqueFd listener = TRY(ListenTCP(cfg_.Addr).Wrap("listening on {}", cfg_.Addr));
  return Serve(ctx, std::move(listener));
}

http::Handler Server::Handler() {
  http::Handler routed = [this](http::ResponseWriter& response, http::Request& request) {
    router_.Serve(response, request);
  };
  // The outermost wrapper meets the request first, so AuthMW comes before the router and even a
  // redirect to a clean path passes through it. The handler holds this, so the server must outlive
  // it.
  return RecoverMW(SecurityHeadersMW(LogMW(HostMW(CSRFMW(AuthMW(std::move(routed)))))));
}

// The listener should be bound where cfg_.Addr says, since loopback_ and the accepted origins were
// worked out from that address.
Status Server::Serve(const Context& ctx, UniqueFd listener) {
  const std::string address = AddressOf(listener.get());
  const std::string port = std::to_string(PortOf(listener.get()));
  std::shared_ptr<http::TLSConfig> tls;
  // The certificate and the second listener come before any task starts, so a failure here can
  // simply return.
  if (TLSEnabled()) {
    tls = TRY(http::LoadTLS(cfg_.TLSCert, cfg_.TLSKey).Wrap("loading the TLS certificate"));
  }
  UniqueFd redirect_listener;
  if (!cfg_.HTTPRedirect.empty()) {
    redirect_listener = TRY(ListenTCP(cfg_.HTTPRedirect)
                                .Wrap("listening on {} for the HTTPS redirect", cfg_.HTTPRedirect));
  }

  log_.Info("tormel api listening", "addr", address, "auth_required", cfg_.RequireAuth, "tls",
            TLSEnabled());
  if (cfg_.RequireAuth && !TLSEnabled() && !loopback_) {
    log_.Warn(
        "authentication is required but TLS is not configured: passwords and session cookies "
        "will cross the network in clear; set -tls-cert and -tls-key");
  }

  // Every server of this call, in the order in which they shut down.
  std::vector<std::unique_ptr<http::Server>> servers;
  const auto make_server = [&](http::Handler handler, std::shared_ptr<http::TLSConfig> with) {
    http::ServerOptions options;
    options.handler = std::move(handler);
    options.header_timeout = cfg_.Timeouts.header;
    options.idle_timeout = cfg_.Timeouts.idle;
    options.tls = std::move(with);
    options.log = log_;
    // The vector holds pointers, so the address returned stays valid when later servers are added.
    return servers.emplace_back(std::make_unique<http::Server>(std::move(options))).get();
  };
  ListenerLimits limits = cfg_.Limits;
  limits.first_byte_timeout = cfg_.Timeouts.first_byte;

  std::vector<std::unique_ptr<Listener>> listeners;
  http::Server* api = make_server(Handler(), tls);
  if (tls) {
    // The same-port redirect keeps idle connections no longer than the API does.
    http::Server* same_port = make_server(RedirectHandler(port, true), nullptr);
    listeners.push_back(
        std::make_unique<Listener>(std::move(listener), api, same_port, limits, log_));
    if (redirect_listener.valid()) {
      http::Server* redirect = make_server(RedirectHandler(port, false), nullptr);
      log_.Info("redirecting plain HTTP to HTTPS", "addr", AddressOf(redirect_listener.get()));
      listeners.push_back(std::make_unique<Listener>(std::move(redirect_listener), nullptr,
                                                     redirect, limits, log_));
    }
  } else {
    listeners.push_back(std::make_unique<Listener>(std::move(listener), nullptr, api, limits, log_));
  }

  Queue<Status> ended(listeners.size());
  TaskGroup accepting;
  for (auto& each : listeners) {
    // Each task refers to its element of listeners, so that vector must not change while they run.
    if (!accepting.Go("accept", [&ended, &each](const Context&) {
          ended.Offer(each->Run());  // Room for every listener.
        })) {
      return Error("starting the listeners");
    }
  }
  // Housekeeping lives in its own group so that it has ended before Serve returns, and with it
  // before the daemon closes the store.
  TaskGroup housekeeping(ctx);
  if (!housekeeping.Go("maintain", [this](const Context& task) {
        // Maintains once at the start and then after each pause; the stream sweep below pauses
        // first. A cancelled context ends the sleep and with it the loop.
        do {
          Maintain(task);
        } while (task.Sleep(kMaintainEvery).ok());
      })) {
    log_.Warn("starting the housekeeping");
  }
  // Pairs with the Close further down, which an earlier Serve on this server will have called.
  streams_->Reopen();
  if (!housekeeping.Go("streams", [this](const Context& task) {
        const Duration every =
            cfg_.StreamSweep > Duration::zero() ? cfg_.StreamSweep : kStreamSweepEvery;
        while (task.Sleep(every).ok()) streams_->Sweep(task);
      })) {
    log_.Warn("starting the stream sweep");
  }
  // Wakes when the first listener ends or the context does; either one stops all the rest.
  Result<Status> first = ended.Take(ctx);
  // Streams and terminals end now rather than at the shutdown's deadline; their connections are
  // joined below with the rest.
  streams_->Close();
  if (const Status stopped = housekeeping.Stop(cfg_.Timeouts.shutdown); !stopped.ok()) {
    log_.Warn("housekeeping outlived the shutdown", "error", stopped.error());
  }

  // One deadline for all the servers together, whereas each Join below gets the full timeout
  // again. With 10 s and two listeners, those joins alone may take 20 s.
  const auto deadline = Context::Clock::now() + cfg_.Timeouts.shutdown;
  for (auto& each : listeners) each->Close();
  for (auto& server : servers) server->Shutdown(deadline);
  for (auto& each : listeners) {
    if (const Status joined = each->Join(cfg_.Timeouts.shutdown); !joined.ok()) {
      log_.Warn("connections outlived the shutdown", "error", joined.error());
    }
  }
  if (const Status joined = accepting.Stop(cfg_.Timeouts.shutdown); !joined.ok()) {
    log_.Warn("listeners outlived the shutdown", "error", joined.error());
  }
  // If the context ended first there is no listener status, and the stop counts as a success.
  if (first.ok() && !first->ok()) return first->error().Wrap(fmt::format("serving on {}", address));
  return {};
}

}  // namespace tormel::api
