#pragma once

// Private to the package: the sections of an argument list and the pieces that they share.

#include "internal/launcher/arguments.h"
#include "internal/launcher/launcher.h"

namespace tormel::launcher {

inline constexpr std::string_view kConsoleChardev = "bdncon0";

// How the devices of an architecture attach.
struct Wiring {
  bool channel;

  static Wiring For(const domain::ArchitectureInfo& architecture);

  // "virtio-<function>-ccw" or "-pci".
  OptionList Virtio(std::string_view function) const;
  // Only channel devices have a number.
  OptionList WithDevNo(OptionList device, const std::string& devno) const;
};

// The inputs of one build. The definition has passed validation.
struct Launch {
  const domain::ExecutionSpace& space;
  const domain::Node& node;
  const std::string& engine_path;
  const std::string& instance_token;
  const LaunchPaths& paths;
  const Installation& installation;
  Wiring wiring;
};

// z/Architecture.
Status AddStorage(Arguments& args, const Launch& launch);
Status AddNetworks(Arguments& args, const Launch& launch);
Status AddSystemLoad(Arguments& args, const Launch& launch);

// Everything after the options that both engines begin with.
Status AddS370Machine(Arguments& args, const Launch& launch);

// Common to both engines.
void AddName(Arguments& args, const Launch& launch);
void AddMonitorAndConsoleSocket(Arguments& args, const LaunchPaths& paths);
void AddInstanceObject(Arguments& args, const Launch& launch);
std::string Mebibytes(uint64_t bytes);
OptionList ListeningSocket(std::string_view chardev_id, std::string_view path);
OptionList TN3270Listener(std::string_view chardev_id, const domain::ConsoleEndpoint& listen);
std::string DriveID(const domain::DeviceAssignment& device);
// A drive with nothing behind it yet.
OptionList Drive(const domain::DeviceAssignment& device);
OptionList FileDrive(const domain::DeviceAssignment& device, std::string_view path,
                     const domain::ImageFormat& format);

}  // namespace tormel::launcher
