#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/base/context.h"
#include "pkg/domain/node.h"

namespace tormel::runtime {

// What was taken from an installation medium to load a guest from.
struct MediumIPL {
  std::string Kernel;
  std::string Initrd;  // May be empty.
  std::string CommandLine;
};

// What activation needs of the Node's volumes and networks. Called from several threads, but for
// one Execution Space only under its mutex. `directory` is that of the Execution Space.
class NodeServices {
 public:
  virtual ~NodeServices() = default;

  // Gives each writable compressed System/370 volume the overlay that keeps its changes.
  virtual Status PrepareS370(const domain::ExecutionSpace& space, const domain::Node& node,
                             const std::string& directory) = 0;

  // Refuses a qcow2 volume that takes its data from another file.
  virtual Status CheckImagesStandAlone(const domain::ExecutionSpace& space,
                                       const domain::Node& node) = 0;

  // Empty unless the System Load is from an installation medium.
  virtual Result<std::optional<MediumIPL>> PrepareMediumIPL(const domain::ExecutionSpace& space,
                                                            const domain::Node& node,
                                                            const std::string& directory) = 0;

  // Starts or refreshes the switch of each internal network that the definition uses.
  virtual Status EnsureInternalNetworks(const Context& ctx, const std::string& actor,
                                        const domain::ExecutionSpace& space) = 0;

  // Without the loopback interfaces and taps; empty when they cannot be read.
  virtual std::vector<domain::HostInterface> HostInterfaces() = 0;
};

// Makes System/370 overlays and checks qcow2 volumes (overlays.h) and reads installation media
// (medium_ipl.h). A definition that needs a switch gets an error that says so. Interfaces carry
// only their names and addresses.
class BasicNodeServices : public NodeServices {
 public:
  Status PrepareS370(const domain::ExecutionSpace& space, const domain::Node& node,
                     const std::string& directory) override;
  Status CheckImagesStandAlone(const domain::ExecutionSpace& space,
                               const domain::Node& node) override;
  Result<std::optional<MediumIPL>> PrepareMediumIPL(const domain::ExecutionSpace& space,
                                                    const domain::Node& node,
                                                    const std::string& directory) override;
  Status EnsureInternalNetworks(const Context& ctx, const std::string& actor,
                                const domain::ExecutionSpace& space) override;
  std::vector<domain::HostInterface> HostInterfaces() override;
};

}  // namespace tormel::runtime
