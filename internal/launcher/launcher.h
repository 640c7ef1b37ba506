#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/launcher/launch_paths.h"
#include "internal/launcher/shell_quote.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"
#include "pkg/extension/hooks.h"

// Turns a definition into the argument list of its engine. The lists are the contract with both
// engines (golden_cases.cpp shows them). Everything here is a pure function of its arguments.
namespace tormel::launcher {

// What the installation offers besides the definition: the machines it runs and the drivers of
// its extra pool kinds. Both are borrowed for the call.
struct Installation {
  const domain::ArchitectureRegistry* Architectures = &domain::BuiltinArchitectures();
  std::vector<std::shared_ptr<extension::PoolDriver>> PoolDrivers;

  // Null when no driver serves the kind.
  extension::PoolDriver* PoolDriverFor(const domain::StoragePoolKind& kind) const;
};

// Element 0 is `engine_path`. The definition is validated against its Node first. With `incoming`
// the engine waits for a migration.
Result<std::vector<std::string>> Build(const domain::ExecutionSpace& space,
                                       const domain::Node& node, const std::string& engine_path,
                                       const std::string& firmware_dir,
                                       const std::string& instance_token, bool incoming,
                                       const LaunchPaths& paths, const Installation& installation);

// The name of the object by which an engine proves which activation it belongs to.
std::string InstanceObjectID(std::string_view instance_token);

// The ids of the engine's I/O threads; none unless the Node's VSAP policy is enabled.
std::vector<std::string> VSAPThreadIDs(const domain::ExecutionSpace& space,
                                       const domain::Node& node);

// The internal networks that the adapters attach to, each once.
std::vector<std::string> SortedInternalNetworks(const domain::ExecutionSpace& space);

}  // namespace tormel::launcher
