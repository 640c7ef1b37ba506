// tormel is the operator's command line: requests to the daemon's API, its event stream, and the
// CKD image commands that need no daemon.

#include <csignal>

#include "cmd/tormel/cli.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  return tormel::cli::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
