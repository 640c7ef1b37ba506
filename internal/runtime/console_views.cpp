#include "internal/runtime/console_views.h"

#include <algorithm>

#include "internal/runtime/host_tcp.h"
#include "internal/store/errors.h"
#include "pkg/base/file.h"
#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "pkg/domain/architecture.h"

namespace tormel::runtime {
namespace {

std::string ProtocolOf(const domain::ArchitectureRegistry& architectures,
                       const domain::ExecutionSpace& space) {
  const domain::ArchitectureInfo* info =
      architectures.Find(domain::ArchitectureOrDefault(space.Architecture));
  if (info && info->IsS370()) return "3215-console";
  return !info || info->ChannelDevices ? "sclp-console" : "serial";
}

bool IsLoopback(std::string_view text) {
  const std::optional<netaddr::IP> address = netaddr::IP::Parse(text);
  return address && address->IsLoopback();
}

std::string FirstAddress(const domain::Node& node) {
  for (const netaddr::IP& address : NodeAddresses(node)) {
    if (address.is_v4() && !address.IsLoopback()) return address.String();
  }
  return "";
}

// Where a client should connect: nobody can dial "all interfaces". The address may be empty.
domain::ConsoleEndpoint ConnectEndpoint(const domain::ConsoleEndpoint& listen,
                                        const domain::Node* node) {
  if (!listen.AllInterfaces || !node) return listen;
  const std::string& managed = node->ManagementAddress;
  return {managed.empty() || IsLoopback(managed) ? FirstAddress(*node) : managed, listen.Port};
}

ConsoleView NetworkConsoleView(const domain::ConsoleDevice& device, const domain::Node& node) {
  const bool vnc = device.Kind == domain::kConsoleVNC;
  ConsoleView view{.ID = device.ID,
                   .Kind = device.Kind,
                   .Access = "external-client",
                   .DevNo = device.DevNo,
                   .Protocol = vnc ? "vnc" : "tn3270",
                   .NodeID = node.ID,
                   .NodeName = node.Name,
                   .Address = device.Listen.Address,
                   .Port = device.Listen.Port,
                   .AllInterfaces = device.Listen.AllInterfaces};
  const domain::ConsoleEndpoint connect = ConnectEndpoint(device.Listen, &node);
  if (!connect.Address.empty()) view.Connect = (vnc ? "vnc://" : "") + connect.String();
  if (IsLoopback(device.Listen.Address)) {
    view.Note = "listens on loopback: only a client on the Node itself can connect";
  }
  return view;
}

Error ConsoleWaitError(const domain::ExecutionSpace& space, const std::string& endpoint) {
  return Errorf(
      "{}: this Execution Space is loaded with a display at {} online, as its definition asks: "
      "connect a 3270 client to {} and load it again",
      store::ErrConflict, space.SystemLoad.ConsoleWait, endpoint);
}

}  // namespace

void Console::Describe(json::Form& form) {
  form.Field("kind", Kind);
  form.Field("path", Path);
  form.Field("protocol", Protocol);
  form.Field("available", Available);
  form.Field("exclusive", Exclusive);
  form.OmitEmpty("hint", Hint);
}

void ConsoleView::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("kind", Kind);
  form.Field("access", Access);
  form.OmitEmpty("devno", DevNo);
  form.OmitEmpty("protocol", Protocol);
  form.Field("node_id", NodeID);
  form.Field("node_name", NodeName);
  form.OmitEmpty("address", Address);
  form.OmitEmpty("port", Port);
  form.OmitEmpty("all_interfaces", AllInterfaces);
  form.Field("status", Status);
  form.OmitEmpty("connect", Connect);
  form.OmitEmpty("note", Note);
}

Console ConsoleAt(const domain::ArchitectureRegistry& architectures,
                  const domain::ExecutionSpace& space, const std::string& socket_path) {
  const Result<struct stat> file = StatFile(socket_path);
  const bool available = file.ok() && S_ISSOCK(file->st_mode);
  return {.Kind = "unix",
          .Path = socket_path,
          .Protocol = ProtocolOf(architectures, space),
          .Available = available,
          .Exclusive = true,
          .Hint = available ? "socat -,raw,echo=0,escape=0x1d UNIX-CONNECT:" + socket_path : ""};
}

std::vector<ConsoleView> ListConsoles(const domain::ExecutionSpace& space, const domain::Node& node,
                                      bool live) {
  const ConsoleStatus status = !node.IsLocal() ? kConsoleUnknown
                               : live          ? kConsoleListening
                                               : kConsoleInactive;
  const bool running_here = status == kConsoleListening;
  const ListenerTable listeners = running_here ? TCPListeners() : ListenerTable();

  std::vector<ConsoleView> views = {{.ID = "sclp",
                                     .Kind = domain::kConsoleSCLP,
                                     .Access = "integrated",
                                     .NodeID = node.ID,
                                     .NodeName = node.Name,
                                     .Status = status}};
  for (const domain::ConsoleDevice& device : space.Consoles) {
    if (device.Kind != domain::kConsole3270 && device.Kind != domain::kConsoleVNC) continue;
    ConsoleView& view = views.emplace_back(NetworkConsoleView(device, node));
    view.Status =
        running_here && !ListensOn(listeners, device.Listen) ? kConsoleNotListening : status;
  }
  return views;
}

Status ConsoleWaitSatisfied(const domain::ExecutionSpace& space, const domain::Node* node) {
  const std::string awaited = ToLower(space.SystemLoad.ConsoleWait);
  if (awaited.empty()) return {};
  const auto display = std::ranges::find_if(space.Consoles, [&](const domain::ConsoleDevice& each) {
    return each.Kind == domain::kConsole3270 && ToLower(each.DevNo) == awaited;
  });
  if (display == space.Consoles.end() || TCPPortHasClient(display->Listen.Port)) return {};
  return ConsoleWaitError(space, ConnectEndpoint(display->Listen, node).String());
}

std::vector<netaddr::IP> AddressesOf(const std::vector<domain::HostInterface>& interfaces) {
  std::vector<netaddr::IP> addresses;
  for (const domain::HostInterface& interface : interfaces) {
    for (const std::string& text : interface.Addresses) {
      if (auto prefix = netaddr::Prefix::Parse(text)) addresses.push_back(prefix->address);
    }
  }
  return addresses;
}

std::vector<netaddr::IP> NodeAddresses(const domain::Node& node) {
  return AddressesOf(node.Facts.Interfaces);
}

}  // namespace tormel::runtime
