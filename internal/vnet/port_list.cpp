#include "internal/vnet/port_list.h"

#include <algorithm>

#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"

namespace tormel::vnet {

void portSpec::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("addr", Addr);
}

Result<std::vector<portSpec>> ParsePortList(std::string_view text) {
  return json::Decode<std::vector<portSpec>>(text);
}

Status AttachPorts(Switch& sw, const std::vector<portSpec>& ports) {
  for (const portSpec& port : ports) {
    if (port.Addr.empty())
      return Errorf("port for {} has no address", Quote(port.ExecutionSpaceID));
    sw.Attach(port.ExecutionSpaceID, port.Addr);
  }
  return {};
}

Status reloadPorts(Switch& sw, const std::string& path) {
  const std::string text = TRY(ReadFile(path));
  const std::vector<portSpec> listed = TRY(ParsePortList(text).Wrap("parsing {}", path));
  TRY(AttachPorts(sw, listed));
  for (const Port& port : sw.Ports()) {
    if (std::ranges::find(listed, port.Addr, &portSpec::Addr) == listed.end()) sw.Detach(port.Addr);
  }
  return {};
}

}  // namespace tormel::vnet
