#pragma once

#include <span>
#include <string>
#include <vector>

#include "internal/store/retired_profile_store.h"

namespace tormel::runtime {

// Writes each profile that is not built in as a YAML file in `directory` and gives the paths, in
// order. No existing file is ever replaced, and a repeated export writes nothing twice.
Result<std::vector<std::string>> ExportProfiles(std::span<const store::RetiredProfile> profiles,
                                                const std::string& directory);

}  // namespace tormel::runtime
