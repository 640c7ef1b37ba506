#pragma once

#include <string>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/base/flags.h"
#include "pkg/base/result.h"

namespace tormel::config {

// The daemon's settings, all from its command line.
struct Config {
  // Absolute after Normalise.
  std::string StateDir;
  // "state.db" in StateDir unless given; a given one is used as it is.
  std::string DatabasePath;
  // The z/Architecture engine; the others lie beside it.
  std::string Binary;
  std::string FirmwarePath;
  // "tormel-netswitch" beside the daemon unless given.
  std::string NetSwitchBinary;
  std::string Listen;
  bool RequireAuth = false;
  std::string AuthSocket;
  std::string ResourceSocket;
  // Empty: no host terminal.
  std::string ConsoleSocket;
  Duration SessionTTL{};
  std::string TLSCert;
  std::string TLSKey;
  bool TLSSelfSigned = true;
  std::string HTTPRedirect;
  // Zero or less: no periodic pass.
  Duration ReconcileInterval{};
  std::string DefaultPool;
};

// Every default but StateDir.
Config Defaults();

// The base directories tried for the state directory, in order; "/var/lib" is always last.
std::vector<std::string> StateDirBases();

// "tormel" in the first base that has one; an old "6prax" directory found first is used with a
// notice on standard error.
std::string DefaultStateDir();

// Completes and checks a filled record; the first check that fails gives the error and leaves
// the rest undone. Changes no file.
Status Normalise(Config& config);

// The flags that only steer the start.
struct StartFlags {
  bool Verbose = false;
  bool NewToken = false;
  bool Autostart = true;
  bool NoConsole = false;
  std::string DevOrigin;
};

// Registers the daemon's 22 flags over `config` and `start`, which must outlive the parsing.
void AddFlags(Flags& flags, Config& config, StartFlags& start);

}  // namespace tormel::config
