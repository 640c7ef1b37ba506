#include "internal/cloudinit/seed.h"

#include "internal/cloudinit/documents.h"
#include "internal/cloudinit/iso9660.h"

namespace tormel::cloudinit {

Result<std::string> Seed(const domain::ExecutionSpace& space) {
  const std::string user_data = TRY(UserData(space));
  return ISO9660("cidata", {{"meta-data", MetaData(space)},
                            {"user-data", user_data},
                            {"network-config", NetworkConfig(space)}});
}

}  // namespace tormel::cloudinit
