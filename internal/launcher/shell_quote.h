#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/base/text.h"

namespace tormel::launcher {

// The quoting of a single text, for messages, would otherwise be hidden by the overload below.
using tormel::Quote;

// The argument list as a POSIX shell would have to be given it, for the audit log.
std::string Quote(const std::vector<std::string>& arguments);

// Refuses an engine path that a shell-style word list cannot hold unquoted. The bridge helper's
// path is derived from it and travels in such a list, so the daemon checks it before it starts.
Status CheckEnginePath(std::string_view engine_path);

}  // namespace tormel::launcher
