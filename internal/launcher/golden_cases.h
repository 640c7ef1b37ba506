#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/launcher/launcher.h"

// For tests: definitions together with the argument lists that they have to give. The builder's
// tests compare against them and the engines' tests start from them.
namespace tormel::launcher {

// Where the cases take place.
struct GoldenSite {
  // Holds the sockets, logs and secrets, and the directory pool "pool". It may contain commas.
  std::string Dir;
  // Holds tormel-system-s390x and tormel-system-s370x.
  std::string EngineDir;
  // For the 3270 listeners and the port forwards.
  std::array<uint16_t, 2> Ports = {3270, 3271};
};

struct GoldenCase {
  std::string Name;
  domain::ExecutionSpace Space;
  domain::Node Node;
  std::string EnginePath;
  std::string FirmwareDir;
  std::string InstanceToken;
  bool Incoming = false;
  LaunchPaths Paths;
  launcher::Installation Installation;

  std::vector<std::string> Expected;

  // The files that have to exist before an engine starts, in an order in which they can be made.
  // The ending tells the content: ".ckd" a plain CKD image (of the device's cylinder count, if it
  // has one), ".cckd" a compressed one, ".cckd.es<n>.qcow2" an overlay over the file so named, any
  // other ".qcow2" a stand-alone image, ".aws" a tape; for all others any 512-byte blocks will do.
  std::vector<std::string> Files;

  Result<std::vector<std::string>> Build() const;
};

std::vector<GoldenCase> GoldenCases(const GoldenSite& site);

}  // namespace tormel::launcher
