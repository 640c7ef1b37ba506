#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/runtime/balancer.h"
#include "internal/runtime/config.h"
#include "internal/runtime/console_registry.h"
#include "internal/runtime/engines.h"
#include "internal/runtime/node_services.h"
#include "internal/runtime/placement.h"
#include "internal/runtime/reaper.h"

namespace tormel::runtime {

// One start of an engine.
struct EngineStart {
  const domain::ExecutionSpace& space;
  const domain::Node& node;
  std::string token;
  // The engine is to wait for an incoming migration.
  bool incoming = false;
};

// An engine that has proved its identity, and exactly the command line that was executed.
struct SpawnedEngine {
  domain::Runtime record;
  std::vector<std::string> argv;
};

// Takes a claimed Execution Space to an engine that has proved its identity and waits with its
// processors stopped. It owns the threads that reap the engines it started.
class Spawner {
 public:
  // All of them outlive the spawner.
  struct Collaborators {
    const Config& config;
    const Layout& layout;
    store::RuntimeStore runtimes;
    const Engines& engines;
    NodeServices& services;
    const Balancer& balancer;
    ConsoleRegistry& consoles;
    const Logger& log;
  };

  explicit Spawner(const Collaborators& with) : with_(with) {}

  Result<std::vector<std::string>> CommandLine(const EngineStart& launch,
                                               const std::optional<MediumIPL>& medium = {}) const;

  // Fails only with no engine left behind.
  // REQUIRES: the Execution Space's mutex and its activation claim.
  Result<SpawnedEngine> Spawn(const Context& ctx, const EngineStart& launch,
                              const std::string& actor);

 private:
  // Gives what the engine is to load from an installation medium, if anything.
  Result<std::optional<MediumIPL>> PrepareVolumes(const EngineStart& launch) const;
  Result<domain::Runtime> Exec(const Context& ctx, const EngineStart& launch,
                               const std::string& actor, const std::vector<std::string>& argv);
  Result<std::unique_ptr<qmp::Monitor>> Identify(const Context& ctx, domain::Runtime record) const;
  Result<domain::Runtime> BringUp(const Context& ctx, const EngineStart& launch,
                                  domain::Runtime record) const;
  void Abandon(const domain::Runtime& record) const;

  const Collaborators with_;
  const CPUList allowed_cpus_ = AllowedCPUs();
  Reaper reaper_;
};

}  // namespace tormel::runtime
