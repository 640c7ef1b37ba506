#include "internal/vnet/port_list.h"

#include <algorithm>

#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"

namespace tormel::vnet {

void PortSpec::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("addr", Addr);
}

Result<std::vector<PortSpec>> ParsePortList(std::string_view text) {
  return json::Decode<std::vector<PortSpec>>(text);
}

Status AttachPorts(Switch& sw, const std::vector<PortSpec>& ports) {
  for (const PortSpec& port : ports) {
    if (port.Addr.empty())
      return Errorf("port for {} has no address", Quote(port.ExecutionSpaceID));
    sw.Attach(port.ExecutionSpaceID, port.Addr);
  }
  return {};
}

Result<std::string> ReadPortsFile(const std::string& path) {
  // Opened without waiting, and read only when regular: a FIFO or a device would hold the reload.
  const UniqueFd file = TRY(OpenFile(path, O_RDONLY | O_NONBLOCK));
  struct stat status {};
  if (fstat(file.get(), &status) != 0) return SystemError("stat", path);
  if (!S_ISREG(status.st_mode)) return Errorf("{} is not a regular file", Quote(path));
  return ReadAll({}, file.get()).Wrap("read {}", path);
}

Status ReloadPorts(Switch& sw, const std::string& path) {
  const std::string text = TRY(ReadPortsFile(path));
  const std::vector<PortSpec> listed = TRY(ParsePortList(text).Wrap("parsing {}", path));
  TRY(AttachPorts(sw, listed));
  for (const Port& port : sw.Ports()) {
    if (std::ranges::find(listed, port.Addr, &PortSpec::Addr) == listed.end()) sw.Detach(port.Addr);
  }
  return {};
}

}  // namespace tormel::vnet
