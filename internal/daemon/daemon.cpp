/*
 * Starts the daemon from the command line, keeps it serving and takes it down in order. Main wraps
 * Run, which parses the flags and then either issues an API token and ends, or normalises the
 * configuration and enters Serve. Serve takes the instance lock, opens the database, builds the
 * manager over it, reconciles, and only then creates the API server that shares both. Two
 * background tasks run beside the server under a context that ends with the stop signals. Shutdown
 * goes the other way: tasks first, then the server, then what they were built on.
 */
#include "internal/daemon/daemon.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal/api/server.h"
#include "internal/auth/client.h"
#include "internal/daemon/extension_sources.h"
#include "internal/hostconsole/client.h"
#include "internal/runtime/manager.h"
#include "internal/runtime/instance_lock.h"
#include "internal/store/credential_store.h"
#include "internal/store/open.h"
#include "internal/tlscert/tlscert.h"
#include "internal/webui/files.h"
#include "pkg/base/defer.h"
#include "pkg/base/file.h"
#include "pkg/base/flags.h"
#include "pkg/base/path.h"
#include "pkg/base/program.h"
#include "pkg/base/random.h"
#include "pkg/base/stop_signals.h"
#include "pkg/base/task_group.h"
#include "pkg/base/text.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/storage_pool.h"
#include "pkg/domain/validate.h"
#include "pkg/extension/registry.h"

namespace tormel::daemon {
namespace {

constexpr int kProbeAttempts = 20;
constexpr Duration kProbeSpacing = 250ms;
// What the background tasks get to end after the servers have had theirs.
constexpr Duration kTaskGrace = 5s;

// Parses the command line as the flags' own mistake or -h would: those end the process here.
void ParseFlags(int argc, char** argv, config::Config& cfg, config::StartFlags& start) {
  // Both outcomes that are not a successful parse print to stderr and leave through std::exit, so
  // the caller can take cfg and start as filled in once this returns. Help exits with 0, a bad
  // flag with 2. The range starts at argv + min(argc, 1), which drops the program name and is
  // still a valid empty range when argc is 0.
  Flags flags("tormeld");
  config::AddFlags(flags, cfg, start);
  const Result<std::vector<std::string>> parsed =
      flags.Parse(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (parsed.ok()) return;  // Words after the flags are ignored.
  if (parsed.Is(ErrHelpRequested)) {
    std::fputs(flags.Usage().c_str(), stderr);
    std::exit(0);
  }
  std::fputs(fmt::format("{}\n{}", parsed.error(), flags.Usage()).c_str(), stderr);
  std::exit(2);
}

void LogStartFinding(const Logger& log, const runtime::ReconcileReport& report) {
  for (const runtime::ReconcileFinding& finding : report.Findings) {
    log.Info("reconciled", "execution-space", finding.Name, "observed", finding.Observed,
             "action", finding.Action, "error", finding.Error);
  }
}

// Maps the daemon's settings onto the server's. Tasks is left unset here because the group belongs
// to Serve, which fills it in before the server is created.
api::Config APIConfig(const config::Config& cfg, const config::StartFlags& start,
                      const Logger& log, http::Handler ui) {
  api::Config api;
  api.Addr = cfg.Listen;
  api.RequireAuth = cfg.RequireAuth;
  api.SessionTTL = cfg.SessionTTL;
  api.TLSCert = cfg.TLSCert;
  api.TLSKey = cfg.TLSKey;
  api.HTTPRedirect = cfg.HTTPRedirect;
  api.Log = log;
  if (!start.DevOrigin.empty()) api.ExtraOrigins.push_back(start.DevOrigin);
  // Sign-in and the admin group come from the sign-in service; an unreachable one makes
  // sign-in answer 503 and the admin group fall back to its default.
  auto service = std::make_shared<const auth::Socket>(cfg.AuthSocket);
  // One client serves both purposes. The lambda holds its own shared_ptr, so the client lives as
  // long as either user of it, and it asks for the policy at each call instead of keeping an
  // answer here.
  api.Authenticator = service;
  api.AdminGroup = [service](const Context& ctx) -> Result<std::string> {
    return TRY(service->Policy(ctx)).AdminGroup;
  };
  // Nothing is dialled until somebody asks for a terminal.
  if (!cfg.ConsoleSocket.empty()) {
    api.ConsoleOpener = std::make_shared<const hostconsole::Socket>(cfg.ConsoleSocket);
  }
  api.UI = std::move(ui);
  return api;
}

// Looks for index.html among the embedded files; other files without it do not count as a console.
bool ConsoleBuiltIn() {
  const std::vector<webui::File>& files = webui::Embedded();
  return std::any_of(files.begin(), files.end(),
                     [](const webui::File& file) { return file.name == "index.html"; });
}

// The order of the locals matters, since they are destroyed in reverse. The lock comes first and
// so is released last, the database outlives the manager built over it, and both outlive the
// server, which gets them as raw pointers. Keep that order when adding a part. A failing TRY
// returns from the middle and relies on the same unwinding.
Status Serve(const config::Config& cfg, const config::StartFlags& start, const Logger& log) {
  domain::ProtectPaths({cfg.StateDir, cfg.DatabasePath, cfg.TLSCert, cfg.TLSKey});

  // Taken before the database is opened, so a start that cannot get the lock ends without touching
  // the store.
  runtime::InstanceLock lock = TRY(runtime::AcquireInstanceLock(cfg.StateDir));
  StopSignals signals;
  // The start-up calls below take this context as well as the serving one, so a stop signal
  // reaches them too.
  const Context& root = signals.context();

  std::unique_ptr<store::Database> db = TRY(store::Open(root, cfg.DatabasePath));
  const runtime::Stores stores = runtime::Stores::Over(*db);

  runtime::Config runtime_config;
  runtime_config.StateDir = cfg.StateDir;
  runtime_config.Binary = cfg.Binary;
  runtime_config.FirmwarePath = cfg.FirmwarePath;
  runtime_config.NetSwitchBinary = cfg.NetSwitchBinary;
  runtime_config.ResourceSocket = cfg.ResourceSocket;
  // The installation's machines: the built-in ones, as no extension adds any.
  runtime_config.Architectures = domain::ArchitectureRegistry();
  runtime::ManagerOptions options;
  options.broker = std::make_shared<runtime::Broker>();
  std::unique_ptr<runtime::Manager> manager =
      TRY(runtime::NewManager(stores, runtime_config, std::move(options)));

  const Endpoint endpoint = ManagementEndpoint(cfg.Listen);
  // Not const: EnsureDefaultPool may add a pool to this copy. A listen address that cannot be
  // split arrives here as an empty host and port 0, as ManagementEndpoint reports no error of its
  // own.
  domain::Node node = TRY(manager->EnsureLocalNode(root, endpoint.Host, endpoint.Port)
                              .Wrap("registering the local Node"));

  // A failure here is only logged and the start goes on; the same holds for the default pool, the
  // internal networks and autostart. Registering the Node and the first reconciliation are
  // different: their errors end the start.
  if (const auto retired = manager->RetireProfiles(root); !retired.ok()) {
    log.Warn("retiring the Execution Space profiles", "error", retired.error());
  } else if (!retired->empty()) {
    log.Info("Execution Space profiles retired: TORMEL no longer keeps them", "directory",
             JoinPath(cfg.StateDir, "profiles-retired"), "files", retired->size());
  }

  const domain::StateLayout layout(cfg.StateDir);
  if (const Result<bool> created =
          EnsureDefaultPool(root, stores.nodes, stores.audit, node, cfg.DefaultPool, &layout);
      !created.ok()) {
    log.Warn("the default storage pool", "path", cfg.DefaultPool, "error", created.error());
  } else if (*created) {
    log.Info("storage pool created for a Node that had none", "pool", "local", "path",
             CleanPath(cfg.DefaultPool));
  }

  std::vector<std::string> kinds;
  for (const domain::NodeKind& kind : extension::ConnectorKinds()) kinds.push_back(kind.str());
  // The local kind is listed even when no connector registers it, and at most once is it added
  // here. Sorting keeps the log line the same whatever the order of registration.
  if (std::find(kinds.begin(), kinds.end(), domain::kNodeLocal.str()) == kinds.end()) {
    kinds.push_back(domain::kNodeLocal.str());
  }
  std::sort(kinds.begin(), kinds.end());
  log.Info("local node", "node", node.ID, "uuid", node.UUID, "hostname", node.Host, "cpus",
           node.Facts.DetectedCPUs, "memory_bytes", node.Facts.DetectedMemoryBytes, "product",
           extension::Product(), "node_kinds", FormatList(kinds));

  // Runs before autostart and before the API is served, so neither begins if this first pass
  // fails. ReconcileLoop later repeats the same call, but there an error is logged and the loop
  // carries on.
  const runtime::ReconcileReport report =
      TRY(manager->Reconcile(root, kActor, false).Wrap("initial reconciliation"));
  LogStartFinding(log, report);

  if (const Status networks = manager->ReconcileInternalNetworks(root, kActor); !networks.ok()) {
    log.Error("internal network reconciliation", "error", networks.error());
  }
  if (start.Autostart) {
    if (const Status started = manager->Autostart(root, kActor); !started.ok()) {
      log.Error("autostart", "error", started.error());
    }
  }

  http::Handler ui;
  if (!start.NoConsole) {
    // A missing console only causes the warning; the handler is installed all the same. With
    // NoConsole set, ui stays an empty handler.
    if (!ConsoleBuiltIn()) {
      log.Warn("no console is built into this binary; the API is still served", "build",
               "build the console into internal/webui/dist, then rebuild tormeld");
    }
    ui = webui::Handler();
  }

  // Normalise has made sure that both or neither are given.
  if (!cfg.TLSCert.empty()) {
    const tlscert::CertificateInfo certificate =
        TRY(tlscert::Ensure(cfg.TLSCert, cfg.TLSKey, cfg.TLSSelfSigned));
    if (certificate.Generated) {
      log.Info("generated a self-signed TLS certificate", "cert", cfg.TLSCert, "key", cfg.TLSKey,
               "names", FormatList(certificate.Names), "addresses",
               FormatList(certificate.Addresses));
    }
    // Logged at each start with TLS, whether the certificate was just generated or already there,
    // so that its fingerprint can be compared with what a client sees.
    log.Info("TLS certificate", "sha256_fingerprint", certificate.Fingerprint);
  }

  InstallExtensionSources(*db, *manager);
  // Extensions may hold on to the registry's functions; none may reach a closed store.
  Defer remove_sources([] { RemoveExtensionSources(); });

  // Every background task runs in this group, so none outlives the store it reads; the server's
  // own tasks (power, mail) join it too.
  TaskGroup tasks(root);
  api::Config api_config = APIConfig(cfg, start, log, std::move(ui));
  // The server keeps this pointer, so the group has to be declared before the server.
  api_config.Tasks = &tasks;
  std::unique_ptr<api::Server> server =
      TRY(api::Server::New(db.get(), manager.get(), std::move(api_config)));
  extension::SetAPIHandler(server->Handler());

  if (server->RequiresAuth()) {
    // Failing to read the setting ends the start, while a setting that is absent only leads to the
    // message below.
    const std::optional<std::string> verifier =
        TRY(store::SettingsStore(*db).GetSetting(root, "api_token_verifier"));
    if (!verifier) {
      log.Info(
          "no API token is set; only console sign-in will authenticate (run with -new-token to "
          "issue one)");
    }
    if (struct stat st; ::stat(cfg.AuthSocket.c_str(), &st) != 0) {
      log.Warn(
          "the authentication helper's socket is not there; signing in will fail until "
          "tormel-authd is running",
          "socket", cfg.AuthSocket, "error", std::strerror(errno));
    }
  }

  // An interval of zero or less switches the periodic passes off; the probe below still runs.
  if (cfg.ReconcileInterval > 0s) {
    // The capture refers to the unique_ptr itself, so manager must stay declared ahead of the
    // group.
    tasks.Go("reconcile loop", [&manager, &cfg, &log](const Context& ctx) {
      ReconcileLoop(ctx, *manager, cfg.ReconcileInterval, log);
    });
  }
  // Started before ListenAndServe because that call blocks until serving ends. The probe sleeps
  // before its first attempt, which gives the server time to start listening.
  tasks.Go("local node probe", [&manager, id = node.ID, &log](const Context& ctx) {
    ProbeOnceServing(ctx, *manager, id, log);
  });

  // The result is kept and returned last, so that clean-up runs whether serving ended well or not.
  // Tasks stop while the server still exists, since some of them are its own. The extensions'
  // handler is cleared before the server behind it is destroyed.
  const Status served = server->ListenAndServe(root);
  if (const Status stopped = tasks.Stop(kTaskGrace); !stopped.ok()) {
    log.Error("background tasks did not end", "error", stopped.error());
  }
  extension::SetAPIHandler(nullptr);
  server.reset();
  return served;
}

}  // namespace

int Main(int argc, char** argv) {
  return RunProgram("tormeld", [&] { return Run(argc, argv); });
}

// The token branch leaves before Normalise, which is why PrintNewToken has to work out an empty
// database path by itself.
Status Run(int argc, char** argv) {
  config::Config cfg = config::Defaults();
  // Set before parsing, so that it cannot overwrite what the flags put into cfg.
  cfg.StateDir = config::DefaultStateDir();
  config::StartFlags start;
  ParseFlags(argc, argv, cfg, start);
  const Logger log = Logger::ForProgram(start.Verbose);
  if (start.NewToken) return PrintNewToken(cfg);

  TRY(config::Normalise(cfg));
  return Serve(cfg, start, log);
}

Status PrintNewToken(config::Config cfg) {
  std::string path = cfg.DatabasePath;
  // Only the default location gets its directory made here; a path given explicitly is handed to
  // store::Open as it is.
  if (path.empty()) {
    TRY(MakeDirs(cfg.StateDir, 0700));
    path = cfg.StateDir + "/state.db";
  }
  std::unique_ptr<store::Database> db = TRY(store::Open(Context(), path));
  const std::string token =
      TRY(store::CredentialStore(*db).NewAPIToken(Context()).Wrap("generating api token"));
  // The token alone goes to stdout and the notice to stderr, so redirecting stdout captures just
  // the token. The flush puts the token out ahead of the notice.
  std::fputs((token + "\n").c_str(), stdout);
  std::fflush(stdout);
  std::fputs("This token is not recoverable: only a PBKDF2 verifier is stored. Save it now.\n",
             stderr);
  return {};
}

// Splits the listen address and turns wildcards into loopback. A malformed shape gives an empty
// Endpoint, whereas a bad port keeps the host and leaves the port at 0.
Endpoint ManagementEndpoint(std::string_view listen) {
  // host:port, with the host in brackets when it holds colons.
  std::string_view host;
  std::string_view port;
  if (listen.starts_with('[')) {
    // For "[::1]:9" close is 4, so the host is the 3 characters from 1, "::1", and the port starts
    // at 6, "9". "[::1]" has nothing after the bracket and is refused.
    const size_t close = listen.find(']');
    if (close == std::string_view::npos || close + 1 >= listen.size() ||
        listen[close + 1] != ':') {
      return {};
    }
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
  } else {
    const size_t colon = listen.rfind(':');
    // Without brackets exactly one colon is allowed. In "::1:80" the last colon is at 3 and the
    // first at 0, so the split would be ambiguous and is refused.
    if (colon == std::string_view::npos || listen.find(':') != colon) return {};
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
  }
  if (port.find_first_of("[]") != std::string_view::npos) return {};
  Endpoint endpoint;
  endpoint.Host = std::string(host);
  if (endpoint.Host.empty() || endpoint.Host == "0.0.0.0") endpoint.Host = "127.0.0.1";
  if (endpoint.Host == "::") endpoint.Host = "::1";
  uint16_t number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The whole text must be a number in range. "65536" overflows uint16_t and sets an error, "80x"
  // stops before the end, and an empty port is no number; each leaves Port at 0.
  if (error == std::errc() && end == port.data() + port.size() && !port.empty()) {
    endpoint.Port = number;
  }
  return endpoint;
}

Result<bool> EnsureDefaultPool(const Context& ctx, const store::NodeStore& nodes,
                               const store::AuditLog& audit, domain::Node& node,
                               const std::string& directory, const domain::StateLayout* layout) {
  // Having any pool at all is what makes later starts leave the Node alone, whatever the pool is
  // called.
  if (directory.empty() || !node.StoragePools.empty()) return false;
  const std::string path = CleanPath(directory);
  if (!path.starts_with('/')) return Errorf("{} is not an absolute path", Quote(path));
  TRY(MakeDirs(path, 0750));
  domain::StoragePool pool;
  pool.ID = NewID("pool");
  pool.Name = "local";
  pool.Kind = domain::kPoolDir;
  pool.Path = path;
  // Added to the caller's node first, because ValidateNode judges the Node as a whole. A refusal
  // takes the pool off again, so the caller's copy matches the store; the directory made above
  // stays.
  node.StoragePools.push_back(pool);
  if (const Status valid = domain::ValidateNode(node, layout); !valid.ok()) {
    node.StoragePools.pop_back();
    return valid.error();
  }
  TRY(nodes.PutNode(ctx, node));
  store::AuditEvent event;
  event.Actor = kActor;
  event.Action = "create-storage-pool";
  event.SubjectKind = "storage-pool";
  event.SubjectID = pool.ID;
  event.Outcome = store::kOutcomeSuccess;
  event.Detail = fmt::format("dir local on {}, at first start (-default-pool)", node.Name);
  // The pool exists either way; a lost audit line must not undo it.
  audit.RecordAudit(ctx, event);
  return true;
}

void ReconcileLoop(const Context& ctx, runtime::Manager& manager, Duration interval,
                   const Logger& log) {
  // Passes run back to back at most: a tick missed during a long pass starts the next at once.
  auto next = Context::Clock::now() + interval;
  while (true) {
    const auto now = Context::Clock::now();
    if (next > now && !ctx.Sleep(std::chrono::duration_cast<Duration>(next - now)).ok()) return;
    // An overdue pass skips the Sleep above, so the end of the context has to be checked here as
    // well.
    if (ctx.Done()) return;
    if (const auto report = manager.Reconcile(ctx, kActor, false); !report.ok()) {
      log.Error("reconcile", "error", report.error());
    }
    // Looked up again in each pass; without a local Node only its probe is left out. The remote
    // Nodes are probed even after errors above.
    if (const std::optional<std::string> id = manager.LocalNodeID(ctx)) {
      if (const auto probed = manager.ProbeNode(ctx, *id); !probed.ok()) {
        log.Error("probing the local node", "error", probed.error());
      }
    }
    manager.ProbeRemoteNodes(ctx);
    next += interval;
    // At most one pending tick: a pass that overran by several intervals starts one more now.
    if (const auto after = Context::Clock::now(); next < after) next = after;
  }
}

void ProbeOnceServing(const Context& ctx, runtime::Manager& manager, const std::string& node_id,
                      const Logger& log) {
  // Sleeping comes first, so 20 attempts allow 5 s of waiting plus the probes' own time. A Node
  // that is merely unreachable is tried again; an error from the probe itself ends the attempts.
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    if (!ctx.Sleep(kProbeSpacing).ok()) return;
    const Result<runtime::ProbeResult> probed = manager.ProbeNode(ctx, node_id);
    if (!probed.ok()) {
      log.Error("probing the local node", "error", probed.error());
      return;
    }
    if (probed->Reachable) return;
  }
  log.Warn("the local node's management address does not answer", "node", node_id);
}

}  // namespace tormel::daemon
