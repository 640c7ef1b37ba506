#pragma once

#include <string>

#include "pkg/base/result.h"
#include "pkg/domain/execution_space.h"

namespace tormel::cloudinit {

// The CD-ROM image, in cloud-init's NoCloud form, from which the guest configures itself. It holds
// the guest's password: store it privately.
Result<std::string> Seed(const domain::ExecutionSpace& space);

}  // namespace tormel::cloudinit
