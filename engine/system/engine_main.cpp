/*
 * Takes an engine from its arguments to its exit status. run_engine() parses the command line,
 * creates and realizes the assembly, starts the System and stays in its run() until that returns.
 * Each step reports failure through the EngineError, which engine_main() prints. The order of the
 * local variables matters as much as that of the calls, since they are destroyed in reverse: the
 * harness goes before the System, the System before the assembly, and the terminal is given back
 * after these.
 */
#include "engine/system/engine_main.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "engine/platform/backends.h"
#include "engine/platform/big_lock.h"
#include "engine/platform/block/drive.h"
#include "engine/platform/chardev.h"
#include "engine/platform/device.h"
#include "engine/platform/trace.h"
#include "engine/platform/user_objects.h"
#include "engine/system/host_signals.h"
#include "engine/system/qmp_commands.h"
#include "engine/system/raw_terminal.h"
#include "engine/system/system.h"

namespace tormel::engine {
TypeRegistry engine_types(const EngineTarget& target) {
  TypeRegistry types;
  register_user_object_types(types);
  register_chardev_types(types);
  register_backend_types(types);
  block::register_drive_types(types);
  target.register_types(types);
  return types;
}

namespace {

// -nographic, or a -chardev stdio of its own: the console is on the engine's terminal.
bool console_on_stdio(const CommandLine& line) {
  return std::ranges::any_of(line.chardevs,
                             [](const ObjectOption& chardev) { return chardev.type == "stdio"; });
}

// "-device help" asks for the device types in place of a machine, one `name "<type>"` a line.
bool lists_devices(const CommandLine& line) {
  return std::ranges::any_of(line.devices,
                             [](const ObjectOption& device) { return device.type == "help"; });
}

bool run_engine(const std::vector<std::string>& arguments, const EngineTarget& target,
                EngineError& error) {
  CommandLine line;
  if (!parse_command_line(arguments, line, error)) return false;
  // Answered before the lock, the signals and the terminal are touched, and without asking for a
  // machine.
  if (lists_devices(line)) {
    for (const std::string_view name : engine_types(target).names(Device::kType)) {
      fmt::print("name \"{}\"\n", name);
    }
    return true;
  }
  for (const LogItem item : line.log_items) log_enable(item);
  for (const std::string& pattern : line.trace_patterns) trace_enable(pattern);

  const BigLockGuard guard;
  const HostSignals signals;
  std::optional<RawTerminal> terminal;
  if (console_on_stdio(line)) terminal.emplace(STDIN_FILENO);
  Assembly assembly;
  // The target's pointer is called further down, so a missing harness is turned away here, before
  // any object is made.
  if (line.machine_config.accelerator == Accelerator::kHarness && target.start_harness == nullptr) {
    return error.set("-accel harness: this engine has no test harness");
  }
  // Every object exists and has its properties before the first one is realized.
  if (!assembly.create(line, engine_types(target), error) || !assembly.realize(error)) {
    return false;
  }

  QmpServer qmp;
  System system(assembly, line, qmp);
  // Registered before listen(), so that the first client finds the commands in place.
  qmp_register_all_commands(qmp, system, target);
  if (!system.start(error)) return false;
  std::unique_ptr<GuestDriver> harness;
  if (line.machine_config.accelerator == Accelerator::kHarness) {
    harness = target.start_harness(system, line.harness_socket, error);
    if (harness == nullptr) return error.prepend("-accel harness");
  }
  // The socket comes last: whoever can connect has a whole machine to talk to.
  if (!line.qmp_socket.empty() && !qmp.listen(line.qmp_socket, error)) return error.prepend("-qmp");
  return system.run(error);
}

}  // namespace

int engine_main(int argc, char** argv, const EngineTarget& target) {
  EngineError error;
  // Skips the program's name. By the time an error is printed below, run_engine() has returned and
  // its RawTerminal has restored the terminal.
  if (run_engine({argv + 1, argv + argc}, target, error)) return EXIT_SUCCESS;
  error_report(error.message());
  return EXIT_FAILURE;
}

}  // namespace tormel::engine
