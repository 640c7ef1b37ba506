#pragma once

#include <string>
#include <vector>

#include "internal/vnet/switch.h"

namespace tormel::vnet {

// One element of the port list that the daemon gives the switch.
struct PortSpec {
  std::string ExecutionSpaceID;
  std::string Addr;

  void Describe(json::Form& form);
};

Result<std::vector<PortSpec>> ParsePortList(std::string_view text);

// Attaches in order; an entry without an address stops it, and those before stay attached.
Status AttachPorts(Switch& sw, const std::vector<PortSpec>& ports);

// The port list in the file at `path`, which must be a regular file.
Result<std::string> ReadPortsFile(const std::string& path);

// Makes the switch's ports those of the file. After an error nothing has been detached.
Status ReloadPorts(Switch& sw, const std::string& path);

}  // namespace tormel::vnet
