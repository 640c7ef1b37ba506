/*
 * Builds the parts of an engine command line that are not tied to one device model: the guest's
 * name, the sockets, the instance object, and drive and device values that callers extend.
 * Listening makes each socket a server that does not wait for a client, so the engine starts with
 * nobody connected.
 */
#include "internal/launcher/sections.h"
#include "pkg/domain/architecture.h"

namespace tormel::launcher {
namespace {

OptionList Listening(OptionList socket) { return socket.Set("server", "on").Set("wait", "off"); }

}  // namespace

Wiring Wiring::For(const domain::ArchitectureInfo& architecture) {
  return {.channel = architecture.ChannelDevices};
}

// "balloon" gives virtio-balloon-ccw on a machine with channel devices and virtio-balloon-pci on
// others.
OptionList Wiring::Virtio(std::string_view function) const {
  return OptionList(fmt::format("virtio-{}-{}", function, channel ? "ccw" : "pci"));
}

// Without channel devices the number is dropped silently; with them, an empty one is left out.
OptionList Wiring::WithDevNo(OptionList device, const std::string& devno) const {
  if (channel) device.SetIfAny("devno", devno);
  return device;
}

std::string InstanceObjectID(std::string_view instance_token) {
  return fmt::format("bdn-instance-{}", instance_token.empty() ? "none" : instance_token);
}

void AddName(Arguments& args, const Launch& launch) {
  args.Add("-name", OptionList().Set("guest", launch.space.Name));
}

void AddMonitorAndConsoleSocket(Arguments& args, const LaunchPaths& paths) {
  args.Add("-qmp", Listening(OptionList("unix:" + paths.QMPSocket)));
  OptionList console = ListeningSocket(kConsoleChardev, paths.ConsoleSocket);
  // Without logappend=on the engine would truncate the log whenever it opens it.
  if (!paths.ConsoleLog.empty()) console.Set("logfile", paths.ConsoleLog).Set("logappend", "on");
  args.Add("-chardev", console);
}

void AddInstanceObject(Arguments& args, const Launch& launch) {
  args.Add("-object", OptionList("memory-backend-ram")
                          .Set("id", InstanceObjectID(launch.instance_token))
                          .Set("size", domain::kMiB));
}

// Whole mebibytes, rounded down: 268435456 gives "256M" and 1572864 gives "1M".
std::string Mebibytes(uint64_t bytes) { return fmt::format("{}M", bytes / domain::kMiB); }

OptionList ListeningSocket(std::string_view chardev_id, std::string_view path) {
  return Listening(OptionList("socket").Set("id", chardev_id).Set("path", path));
}

OptionList TN3270Listener(std::string_view chardev_id, const domain::ConsoleEndpoint& listen) {
  OptionList socket("socket");
  socket.Set("id", chardev_id).Set("host", listen.Address).Set("port", listen.Port);
  return Listening(socket).Set("tn3270", "on");
}

// A device refers to its drive by this id, so both options have to use the same one.
std::string DriveID(const domain::DeviceAssignment& device) { return "drv-" + device.ID; }

OptionList Drive(const domain::DeviceAssignment& device) {
  return OptionList().Set("if", "none").Set("id", DriveID(device));
}

OptionList FileDrive(const domain::DeviceAssignment& device, std::string_view path,
                     const domain::ImageFormat& format) {
  return Drive(device).Set("file", path).Set("format", format);
}

}  // namespace tormel::launcher
