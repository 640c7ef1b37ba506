#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "internal/launcher/launch_paths.h"
#include "internal/runtime/layout.h"
#include "internal/runtime/node_services.h"
#include "pkg/domain/architecture.h"

// The files that an engine's command line names.
namespace tormel::runtime {

// `binary` is the z/Architecture engine; those of other architectures lie beside it.
std::string EngineFor(const std::string& binary, const domain::Architecture& architecture);

// Writes nothing, except the serial port file of an architecture without channel devices.
launcher::LaunchPaths LaunchPathsOf(const Layout& layout,
                                    const domain::ArchitectureRegistry& architectures,
                                    const domain::ExecutionSpace& space, const domain::Node& node,
                                    const std::optional<MediumIPL>& medium);

// Whether the architecture shows a screen instead of having channel devices.
bool HasScreen(const domain::ArchitectureRegistry& architectures,
               const domain::ExecutionSpace& space);

// Makes the directories, and removes the sockets that an earlier engine left in them.
Status PrepareDirectories(const Layout& layout, const std::string& id);

// Names every volume that is missing from its directory pool, except those in `passed_over`.
Status VolumesPresent(const domain::ExecutionSpace& space, const domain::Node& node,
                      const std::set<std::string>& passed_over = {});

// By pool name, the files from which the engine reads the CHAP passwords of its iSCSI pools.
std::map<std::string, std::string> ISCSISecretPaths(const Layout& layout,
                                                    const domain::ExecutionSpace& space,
                                                    const domain::Node& node);
// The caller removes them as soon as the engine has started, and also when this fails.
Status WriteISCSISecrets(const std::map<std::string, std::string>& paths, const domain::Node& node);

// Rebuilds the cloud-init seed image, or removes it when guest initialisation is off.
Status WriteGuestSeed(const Layout& layout, const domain::ExecutionSpace& space);

}  // namespace tormel::runtime
