#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/process.h"

namespace tormel::test {

// The path of one of our programs in this build; name it under PROGRAMS in the test's target.
std::string BuiltProgram(std::string_view name);

// A command for a program given by path or for one of the system's tools given by name. Names are
// looked up in the system's directories only, so that a developer's own $PATH changes nothing.
Command ToolCommand(std::vector<std::string> argv);

// Runs ToolCommand(argv), which has to succeed, and returns its standard output.
std::string RunTool(std::vector<std::string> argv, std::string_view input = {});

// A child that runs beside the test and is killed and reaped when the object goes.
class Background {
 public:
  // Whichever of standard output and error the command leaves unset is collected for output().
  explicit Background(Command command);
  ~Background();

  Process& process() { return process_; }
  pid_t pid() const { return process_.pid(); }
  std::string output() const;
  // The child has to end within the usual patience.
  ExitStatus Wait();

 private:
  UniqueFd output_;
  Process process_;
};

}  // namespace tormel::test
