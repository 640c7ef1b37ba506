/*
 * Assembles an engine's argument list in a single pass. Build checks its inputs, gathers them with
 * the wiring of the architecture into a Launch, and passes an Arguments collector down one of two
 * branches, System/370 or AddMachine. AddMachine appends the options in a fixed order and lets the
 * wiring decide between channel consoles and a serial console with a screen. A step that fails
 * ends the build with its error, so a caller gets a whole list or none.
 */
#include "internal/launcher/launcher.h"

#include <algorithm>

#include "internal/launcher/sections.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/validate.h"

namespace tormel::launcher {
namespace {

constexpr int kTranslationCacheMiBPerProcessor = 256;
constexpr int kMaxTranslationCacheMiB = 2048;
constexpr int kMemorySlots = 4;

OptionList Machine(const Launch& launch) {
  const domain::ExecutionSpace& space = launch.space;
  OptionList machine(space.MachineVersion);
  if (!launch.wiring.channel) return machine;
  machine.Set("execution-space-name", space.Name).Set("execution-space-id", space.ExecutionSpaceID);
  // With a kernel named in the definition, the load parameter is left out of the machine options.
  if (space.SystemLoad.Kernel.empty()) {
    machine.SetIfAny("loadparm", ToUpper(space.SystemLoad.LoadParameter));
  }
  return machine;
}

void AddIOThreads(Arguments& args, const Launch& launch) {
  for (const std::string& id : VSAPThreadIDs(launch.space, launch.node)) {
    args.Add("-object", OptionList("iothread").Set("id", id));
  }
}

// One processor gets 256 MiB and four get 1024; from eight on the result stays at 2048.
int TranslationCacheMiB(int processors) {
  return std::clamp(processors * kTranslationCacheMiBPerProcessor, kTranslationCacheMiBPerProcessor,
                    kMaxTranslationCacheMiB);
}

void AddProcessors(Arguments& args, const Launch& launch) {
  const auto accelerator = domain::AcceleratorFor(launch.space, &launch.node);
  OptionList accel(accelerator.str());
  // Only TCG translates guest code, so other accelerators are written without a cache size.
  if (accelerator == domain::kAcceleratorTCG) {
    accel.Set("tb-size", TranslationCacheMiB(launch.space.VCPUs));
  }
  args.Add("-accel", accel);
  args.AddIfAny("-cpu", launch.installation.Architectures->CPUModelFor(launch.space, &launch.node,
                                                                      accelerator));
  args.Add("-smp", std::to_string(launch.space.VCPUs));
}

OptionList Memory(const domain::ExecutionSpace& space) {
  OptionList memory(Mebibytes(space.MemoryInitialBytes));
  // Slots and a ceiling appear only if memory can grow. With equal sizes of 8 GiB the option is
  // just "8192M".
  if (space.MemoryMaximumBytes > space.MemoryInitialBytes) {
    memory.Set("slots", kMemorySlots).Set("maxmem", Mebibytes(space.MemoryMaximumBytes));
  }
  return memory;
}

void AddChannelConsoles(Arguments& args, const Launch& launch) {
  args.Add("-device", OptionList("sclpconsole").Set("chardev", kConsoleChardev));
  for (const domain::ConsoleDevice& console : launch.space.Consoles) {
    if (console.Kind != domain::kConsole3270) continue;
    const std::string chardev = "c3270-" + console.ID;
    args.Add("-chardev", TN3270Listener(chardev, console.Listen));
    args.Add("-device",
             OptionList("x-terminal3270").Set("chardev", chardev).Set("devno", console.DevNo));
  }
}

std::string VNCDisplay(const domain::ConsoleEndpoint& listen) {
  // The display number is the distance from the first VNC port, so 5903 on all interfaces becomes
  // ":3". A port below the first one is held at display 0, since the number cannot be negative.
  return fmt::format("{}:{}", listen.AllInterfaces ? "" : listen.Address,
                     std::max(listen.Port - domain::kFirstVNCPort, 0));
}

void AddSerialConsoleAndScreen(Arguments& args, const Launch& launch) {
  const LaunchPaths& paths = launch.paths;
  args.Add("-serial", fmt::format("chardev:{}", kConsoleChardev));
  if (!paths.SerialPortFile.empty()) {
    args.Add("-fw_cfg",
             OptionList().Set("name", "etc/sercon-port").Set("file", paths.SerialPortFile));
  }

  const auto& consoles = launch.space.Consoles;
  // Only the first VNC console in the definition gets a display. The screen socket is a separate
  // display, and either of them is enough to add the VGA device.
  const auto vnc = std::ranges::find(consoles, domain::kConsoleVNC, &domain::ConsoleDevice::Kind);
  const bool has_screen = !paths.ScreenSocket.empty();
  if (has_screen || vnc != consoles.end()) args.Add("-device", "VGA");
  if (has_screen) args.Add("-vnc", OptionList("unix:" + paths.ScreenSocket).Set("id", "screen"));
  if (vnc != consoles.end()) args.Add("-vnc", VNCDisplay(vnc->Listen));
}

Status AddMachine(Arguments& args, const Launch& launch, const std::string& firmware_dir,
                  bool incoming) {
  // A load that holds for one start only must not be repeated when the guest restarts.
  if (!launch.space.SystemLoad.BootOnce.empty() || !launch.paths.MediumKernel.empty()) {
    args.Add("-no-reboot");
  }
  args.AddIfAny("-L", firmware_dir);
  args.Add("-machine", Machine(launch));
  // Without channel wiring no I/O threads are made, even if the Node's VSAP policy is enabled.
  if (launch.wiring.channel) AddIOThreads(args, launch);
  AddProcessors(args, launch);
  args.Add("-m", Memory(launch.space));
  AddName(args, launch);
  // The engine starts with its processors stopped; the guest runs only after a continue command on
  // the monitor.
  args.Add("-S");
  // With "defer" the address to listen on is not given here but later, through the monitor.
  if (incoming) args.Add("-incoming", "defer");
  AddMonitorAndConsoleSocket(args, launch.paths);
  if (launch.wiring.channel) {
    AddChannelConsoles(args, launch);
  } else {
    AddSerialConsoleAndScreen(args, launch);
  }
  args.Add(
      "-device",
      launch.wiring.Virtio("balloon").Set("free-page-reporting", "on").Set("deflate-on-oom", "on"));
  AddInstanceObject(args, launch);
  TRY(AddStorage(args, launch));
  TRY(AddNetworks(args, launch));
  return AddSystemLoad(args, launch);
}

}  // namespace

extension::PoolDriver* Installation::PoolDriverFor(const domain::StoragePoolKind& kind) const {
  // The first driver of a kind wins and null entries are skipped. The list keeps ownership, so the
  // pointer must not outlive the drivers held there.
  for (const auto& driver : PoolDrivers) {
    if (driver && driver->Kind() == kind) return driver.get();
  }
  return nullptr;
}

Result<std::vector<std::string>> Build(const domain::ExecutionSpace& space,
                                       const domain::Node& node, const std::string& engine_path,
                                       const std::string& firmware_dir,
                                       const std::string& instance_token, bool incoming,
                                       const LaunchPaths& paths, const Installation& installation) {
  const domain::ArchitectureRegistry& architectures = *installation.Architectures;
  // Validation comes before the other checks, so its error is the one reported when several things
  // are wrong, and the steps below work on a definition that has passed.
  TRY(domain::ValidateExecutionSpace(space, &node, nullptr, architectures)
          .Wrap("refusing to build a command line for an invalid Execution Space"));
  if (!engine_path.starts_with('/')) {
    return Errorf("tormel binary must be an absolute path, got {}", Quote(engine_path));
  }
  if (paths.QMPSocket.empty() || paths.ConsoleSocket.empty()) {
    return Error("qmp and console socket paths are required");
  }

  const Launch launch{space,        node, engine_path, instance_token, paths, installation,
                      Wiring::For(architectures.For(space))};
  Arguments args(engine_path);
  // These two keep the host's user configuration and the engine's default devices out, so that the
  // machine consists of what the list names.
  args.Add("-no-user-config");
  args.Add("-nodefaults");
  TRY(architectures.IsS370(space.Architecture) ? AddS370Machine(args, launch)
                                         : AddMachine(args, launch, firmware_dir, incoming));
  return std::move(args).Take();
}

}  // namespace tormel::launcher
