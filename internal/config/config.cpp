#include "internal/config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "pkg/base/path.h"
#include "pkg/base/text.h"

namespace tormel::config {
namespace {

constexpr char kNewName[] = "tormel";
constexpr char kOldName[] = "6prax";

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

Result<std::string> Absolute(const std::string& path) {
  if (path.starts_with('/')) return CleanPath(path);
  std::string cwd(4096, '\0');
  if (!::getcwd(cwd.data(), cwd.size())) return Errorf("{}", std::strerror(errno));
  cwd.resize(std::strlen(cwd.c_str()));
  return JoinPath(cwd, path);
}

// Set when any of the execute bits is; a directory never counts.
Result<bool> Executable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Errorf("{}", std::strerror(errno));
  return !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::string OwnExecutable() {
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length <= 0 || static_cast<size_t>(length) >= target.size()) return {};
  target.resize(length);
  return target;
}

}  // namespace

Config Defaults() {
  Config config;
  config.Listen = "127.0.0.1:8676";
  config.AuthSocket = "/run/tormel/auth.sock";
  config.TLSSelfSigned = true;
  config.ReconcileInterval = 30s;
  return config;
}

std::vector<std::string> StateDirBases() {
  std::vector<std::string> bases;
  if (std::string xdg = Environment("XDG_STATE_HOME"); !xdg.empty()) bases.push_back(xdg);
  if (std::string home = Environment("HOME"); !home.empty()) {
    bases.push_back(JoinPath(home, ".local", "state"));
  }
  bases.push_back("/var/lib");
  return bases;
}

std::string DefaultStateDir() {
  const std::vector<std::string> bases = StateDirBases();
  for (const std::string& base : bases) {
    const std::string current = JoinPath(base, kNewName);
    if (Exists(current)) return current;
    const std::string old = JoinPath(base, kOldName);
    if (Exists(old)) {
      std::fputs(fmt::format("tormel: using the pre-rename state directory {}; rename it to {}, "
                             "this fallback will be removed\n",
                             old, current)
                     .c_str(),
                 stderr);
      return old;
    }
  }
  return JoinPath(bases.front(), kNewName);
}

Status Normalise(Config& config) {
  if (config.StateDir.empty()) return Errorf("a state directory is required");
  config.StateDir = TRY(Absolute(config.StateDir).Wrap("state directory"));
  if (config.DatabasePath.empty()) config.DatabasePath = JoinPath(config.StateDir, "state.db");

  if (config.Binary.empty()) return Errorf("the path to the TORMEL executable is required");
  if (!config.Binary.starts_with('/')) {
    return Errorf("the TORMEL executable must be an absolute path, got {}", Quote(config.Binary));
  }
  const Result<bool> engine = Executable(config.Binary);
  if (!engine.ok()) return engine.error().Wrap(fmt::format("tormel executable {}", config.Binary));
  if (!*engine) return Errorf("tormel executable {} is not an executable file", config.Binary);

  if (!config.FirmwarePath.empty()) {
    if (!config.FirmwarePath.starts_with('/')) {
      return Errorf("the firmware path must be absolute, got {}", Quote(config.FirmwarePath));
    }
    if (!Exists(config.FirmwarePath)) {
      return Errorf("firmware path {}: {}", config.FirmwarePath, std::strerror(errno));
    }
  }

  if (config.NetSwitchBinary.empty()) {
    if (const std::string own = OwnExecutable(); !own.empty()) {
      config.NetSwitchBinary = JoinPath(DirName(own), "tormel-netswitch");
    }
  }
  if (!config.NetSwitchBinary.empty()) {
    if (!config.NetSwitchBinary.starts_with('/')) {
      config.NetSwitchBinary =
          TRY(Absolute(config.NetSwitchBinary).Wrap("internal network switch path"));
    }
    const Result<bool> executable = Executable(config.NetSwitchBinary);
    if (!executable.ok() || !*executable) {
      return Errorf("internal network switch executable {} is missing or not executable; build "
                    "it with `make` or pass -netswitch",
                    config.NetSwitchBinary);
    }
  }

  if (config.Listen.empty()) config.Listen = "127.0.0.1:8676";
  // Checked here rather than after autostart, so that a configuration error starts nothing.
  if (config.TLSCert.empty() != config.TLSKey.empty()) {
    return Errorf("-tls-cert and -tls-key must be given together");
  }
  return {};
}

void AddFlags(Flags& flags, Config& config, StartFlags& start) {
  flags.Add("v", &start.Verbose, "log at debug level");
  flags.Add("new-token", &start.NewToken, "generate a new API token, print it, and exit");
  flags.Add("autostart", &start.Autostart, "activate execution spaces whose definition asks for it");
  flags.Add("no-console", &start.NoConsole, "serve only the API, without the web console");
  flags.Add("dev-origin", &start.DevOrigin,
            "additional browser origin allowed to make changes, for running the console from a "
            "development server, for example http://127.0.0.1:5173");
  flags.Add("state-dir", &config.StateDir, "directory for the database, sockets and logs");
  flags.Add("db", &config.DatabasePath,
            "state database path (default: state.db in the state directory)");
  flags.Add("tormel", &config.Binary, "absolute path of the TORMEL executable (required)");
  flags.Add("firmware", &config.FirmwarePath,
            "absolute path of the TORMEL firmware directory, passed as -L");
  flags.Add("netswitch", &config.NetSwitchBinary,
            "path of the internal network switch executable (default: tormel-netswitch beside "
            "this binary)");
  flags.Add("listen", &config.Listen,
            "API listen address; anything but loopback requires authentication");
  flags.Add("require-token", &config.RequireAuth,
            "require authentication (a bearer token or a signed-in session) even on loopback");
  flags.Add("auth-socket", &config.AuthSocket,
            "unix socket of tormel-authd, which checks sign-in passwords");
  flags.Add("console-socket", &config.ConsoleSocket,
            "unix socket of tormel-consoled, which opens a terminal on this host; empty means "
            "this installation opens none");
  flags.Add("resource-socket", &config.ResourceSocket,
            "unix socket of tormel-resourced, which gives each Execution Space a share of the "
            "machine; without it they run unshared and are accounted together");
  flags.Add("session-ttl", &config.SessionTTL,
            "hard upper bound on a console session's lifetime, over what the console's security "
            "settings allow (0: no bound beyond the settings)");
  flags.Add("tls-cert", &config.TLSCert, "TLS certificate file; with -tls-key, serve HTTPS");
  flags.Add("tls-key", &config.TLSKey, "TLS private key file; with -tls-cert, serve HTTPS");
  flags.Add("tls-self-signed", &config.TLSSelfSigned,
            "generate a self-signed certificate and key at -tls-cert and -tls-key when neither "
            "exists");
  flags.Add("http-redirect", &config.HTTPRedirect,
            "additional plain-HTTP address that only redirects to HTTPS, for example :80");
  flags.Add("default-pool", &config.DefaultPool,
            "directory made the local Node's storage pool \"local\" when it has no pool yet");
  flags.Add("reconcile-interval", &config.ReconcileInterval,
            "how often to refresh observed state; 0 disables the periodic pass");
}

}  // namespace tormel::config
