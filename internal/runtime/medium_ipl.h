#pragma once

#include <optional>
#include <string>

#include "internal/runtime/node_services.h"
#include "pkg/base/result.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"

// Loading a z/Architecture guest from an installation medium: the IPL description (".ins") of an
// ISO 9660 image names a kernel, an initial RAM disk and a parameter file, which are taken out of
// the image into the Execution Space's directory for the engine to load directly.
namespace tormel::runtime {

// Empty unless the boot device (the one-time one first) is an installation unit of a directory
// pool and no kernel is configured for a direct load; and also when the medium has no description.
Result<std::optional<MediumIPL>> MediumIPLFor(const domain::ExecutionSpace& space,
                                              const domain::Node& node,
                                              const std::string& destination);
// Writes "ipl-kernel" and, when the description names one, "ipl-initrd" into `destination`.
Result<std::optional<MediumIPL>> ReadMediumIPL(const std::string& image,
                                               const std::string& destination);

// The installer's parameters for the first OSA adapter and for the disks, unless the medium's
// parameters already name them.
std::string WithOSA(const std::string& command_line, const domain::ExecutionSpace& space);
std::string WithDASD(const std::string& command_line, const domain::ExecutionSpace& space);

}  // namespace tormel::runtime
