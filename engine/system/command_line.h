#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/platform/machine.h"
#include "engine/platform/option_list.h"
#include "engine/platform/trace.h"

namespace tormel::engine {

// An option that makes an object, such as "-device s370-punch,devaddr=0x00d".
struct ObjectOption {
  std::string origin;  // the option as written, for messages
  std::string type;
  std::string id;
  OptionList properties;
};

struct CommandLine {
  std::optional<ObjectOption> machine;
  MachineConfig machine_config;
  std::vector<ObjectOption> user_objects;
  std::vector<ObjectOption> chardevs;
  std::vector<ObjectOption> drives;
  std::vector<ObjectOption> netdevs;
  std::vector<ObjectOption> devices;
  std::string qmp_socket;
  // The socket of the test-only accelerator "harness".
  std::string harness_socket;
  bool start_paused = false;
  bool incoming = false;
  bool no_reboot = false;
  std::vector<LogItem> log_items;
  std::vector<std::string> trace_patterns;
};

// Reads the arguments after the program's name. An error begins with the option at fault.
bool parse_command_line(std::span<const std::string> arguments, CommandLine& line,
                        EngineError& error);

}  // namespace tormel::engine
