#pragma once

#include <string>
#include <vector>

#include "pkg/base/duration.h"
#include "pkg/domain/architecture.h"

namespace tormel::runtime {

struct Config {
  // Absolute: engines run in directories of their own.
  std::string StateDir;
  // The z/Architecture engine; the others lie beside it.
  std::string Binary;
  std::string FirmwarePath;
  // Of the Node's processor rating.
  Duration RatingWindow{};
  Duration RatingWarmup{};
  // When empty, activation starts no switches.
  std::string NetSwitchBinary;
  std::string ResourceSocket;
  // For a new engine to answer QMP.
  Duration StartTimeout{};
  // For a guest to power off.
  Duration ShutdownTimeout{};
  // For each QMP exchange.
  Duration CommandTimeout{};
  // What engines get besides LANG=C.
  std::vector<std::string> ChildEnv;
  // The machines this installation runs.
  domain::ArchitectureRegistry Architectures;

  // Fills in the time-outs that are zero.
  Config WithDefaults() const {
    Config config = *this;
    if (StartTimeout == 0s) config.StartTimeout = 30s;
    if (ShutdownTimeout == 0s) config.ShutdownTimeout = 120s;
    if (CommandTimeout == 0s) config.CommandTimeout = 10s;
    return config;
  }
};

}  // namespace tormel::runtime
