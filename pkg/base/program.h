#pragma once

#include <functional>
#include <string_view>

#include "pkg/base/result.h"

namespace tormel {

// The body of a program's main: the exit status is 0 when `run` succeeds; otherwise
// "<name>: <error>" goes to standard error and it is 1. SIGPIPE is ignored from here on, so that
// a vanished peer is an error of the write that meets it.
int RunProgram(std::string_view name, const std::function<Status()>& run);

}  // namespace tormel
