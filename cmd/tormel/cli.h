#pragma once

#include <string>
#include <vector>

#include "cmd/tormel/client.h"

namespace tormel::cli {

// The whole program over its arguments (without the program's name); returns the exit status.
// `limits` are the HTTP time limits (the program's own unless a test shortens them).
int Main(const std::vector<std::string>& args, const Limits& limits = {});

}  // namespace tormel::cli
