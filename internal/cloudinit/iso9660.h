#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/base/time.h"

namespace tormel::cloudinit {

struct File {
  std::string Name;  // As the guest should see it, without a version suffix.
  std::string Data;
};

// An ISO 9660 image without extensions, with `files` in their given order in the root directory,
// which has to fit one sector. Every date in it is `now`.
Result<std::string> ISO9660(std::string_view label, const std::vector<File>& files,
                            Time now = Time::Now());

}  // namespace tormel::cloudinit
