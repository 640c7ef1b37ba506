#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/qmp/operations.h"
#include "test/support/expect.h"
#include "test/support/programs.h"

namespace tormel::test {

// The program for "s390x" or "s370x" with its machine, paused, and QMP on the socket. The words
// of `more` follow; `machine_options` is appended to the machine's name.
std::vector<std::string> EngineArguments(std::string_view target, const std::string& qmp_socket,
                                         std::string_view more = {},
                                         std::string_view machine_options = {});

// An engine process with the daemon's QMP client connected to it.
class RunningEngine {
 public:
  // Ends the test case when the engine exits instead of answering.
  RunningEngine(std::vector<std::string> arguments, const std::string& qmp_socket);

  Background& child() { return child_; }
  qmp::Monitor& monitor() { return *monitor_; }

  // A command without arguments or result.
  Status Execute(std::string_view command);
  std::string RunState();

 private:
  Background child_;
  std::unique_ptr<qmp::Monitor> monitor_;
};

// Reads from the socket until what has arrived ends with `ending`, and returns it all.
std::string ReadThrough(int socket, std::string_view ending);

}  // namespace tormel::test
