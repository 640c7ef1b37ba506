/*
 * Provides a Node's volume and network services in their plainest form: calls about volumes, media
 * and interfaces pass straight on to free functions, and internal networks are refused because
 * nothing here can start a switch.
 */
#include "internal/runtime/node_services.h"

#include <algorithm>

#include "internal/launcher/launcher.h"
#include "internal/runtime/host_interfaces.h"
#include "internal/runtime/medium_ipl.h"
#include "internal/runtime/overlays.h"
#include "pkg/base/text.h"

namespace tormel::runtime {

Status BasicNodeServices::PrepareS370(const domain::ExecutionSpace& space, const domain::Node& node,
                                      const std::string&) {
  return PrepareS370Overlays(space, node);
}

Status BasicNodeServices::CheckImagesStandAlone(const domain::ExecutionSpace& space,
                                                const domain::Node& node) {
  // The namespace has to be written out: a plain call would find this method first and call itself
  // without end.
  return runtime::CheckImagesStandAlone(space, node);
}

Result<std::optional<MediumIPL>> BasicNodeServices::PrepareMediumIPL(
    const domain::ExecutionSpace& space, const domain::Node& node, const std::string& directory) {
  return MediumIPLFor(space, node, directory);
}

Status BasicNodeServices::EnsureInternalNetworks(const Context&, const std::string&,
                                                 const domain::ExecutionSpace& space) {
  const std::vector<std::string> networks = launcher::SortedInternalNetworks(space);
  // A definition without internal networks passes. Otherwise the error names only the first one in
  // sorted order.
  if (networks.empty()) return {};
  return Errorf("internal network {}: this daemon starts no switches", Quote(networks.front()));
}

std::vector<domain::HostInterface> BasicNodeServices::HostInterfaces() {
  return ReadHostInterfaces();
}

}  // namespace tormel::runtime
