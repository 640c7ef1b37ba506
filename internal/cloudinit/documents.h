#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.h"
#include "pkg/domain/execution_space.h"

// The three YAML documents of a seed.
namespace tormel::cloudinit {

// The host name that an Execution Space's name stands for when the definition gives none.
std::string HostnameOf(std::string_view name);

std::string MetaData(const domain::ExecutionSpace& space);
Result<std::string> UserData(const domain::ExecutionSpace& space);
// Version 2. The guest knows its interfaces by MAC address, so adapters without one are left out.
std::string NetworkConfig(const domain::ExecutionSpace& space);

}  // namespace tormel::cloudinit
