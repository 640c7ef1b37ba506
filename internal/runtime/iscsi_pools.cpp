#include "internal/runtime/manager.h"

namespace tormel::runtime {

std::vector<domain::Volume> Manager::ISCSIVolumes(const Context&, const domain::StoragePool&,
                                                  const VolumeUsers&) {
  return {};
}

}  // namespace tormel::runtime
