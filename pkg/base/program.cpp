#include "pkg/base/program.h"

#include <csignal>
#include <cstdio>

namespace tormel {

int RunProgram(std::string_view name, const std::function<Status()>& run) {
  std::signal(SIGPIPE, SIG_IGN);
  Status status = run();
  if (status.ok()) return 0;
  std::fputs(fmt::format("{}: {}\n", name, status.error()).c_str(), stderr);
  return 1;
}

}  // namespace tormel
