/*
 * Adds the options that start a guest directly from a kernel file. With no kernel in the paths or
 * the definition it adds nothing, and booting is left to the devices.
 */
#include "internal/launcher/sections.h"

namespace tormel::launcher {
namespace {

// These values are not option lists: the engine takes them as they are, commas included.
void AddKernel(Arguments& args, std::string_view kernel, std::string_view initrd,
               std::string_view command_line) {
  args.Add("-kernel", kernel);
  args.AddIfAny("-initrd", initrd);
  args.AddIfAny("-append", command_line);
}

}  // namespace

Status AddSystemLoad(Arguments& args, const Launch& launch) {
  const LaunchPaths& paths = launch.paths;
  const domain::SystemLoad& load = launch.space.SystemLoad;
  // A kernel from the medium wins over the definition's, and its paths are used without Resolve.
  if (!paths.MediumKernel.empty()) {
    AddKernel(args, paths.MediumKernel, paths.MediumInitrd, paths.MediumCommandLine);
  } else if (!load.Kernel.empty()) {
    const std::string kernel = TRY(Resolve(launch.node, load.KernelPool, load.Kernel));
    std::string initrd;
    // An initrd is looked up in the kernel's pool; without one the option is omitted.
    if (!load.Initrd.empty()) initrd = TRY(Resolve(launch.node, load.KernelPool, load.Initrd));
    AddKernel(args, kernel, initrd, load.CommandLine);
  }
  return {};
}

}  // namespace tormel::launcher
