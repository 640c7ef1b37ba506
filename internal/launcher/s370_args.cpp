/*
 * Builds the arguments of a System/370 machine: the machine itself, its consoles, then the devices
 * of the definition in their order. AddDevice splits the devices by what lies behind them. Tapes
 * and DASD volumes are backed by a -drive and can fail while their path is resolved; unit record
 * devices are backed by a character device and cannot. In both cases the front device names its
 * backing by an id built from the device's ID, and At gives it its address in the guest.
 */
#include "internal/launcher/sections.h"
#include "pkg/domain/devno.h"
#include "pkg/domain/volume.h"

namespace tormel::launcher {
namespace {

using domain::DeviceAssignment;

// Stands in for the directory of an Execution Space that has none yet.
constexpr std::string_view kUnknownDirectory = "<execution-space>";

// The number is hexadecimal text without a prefix, so "00E" becomes "0x00E".
OptionList At(OptionList device, const std::string& devno) {
  return device.Set("devaddr", "0x" + devno);
}

OptionList Machine(const domain::ExecutionSpace& space) {
  OptionList machine(space.MachineVersion);
  for (const DeviceAssignment& device : space.Devices) {
    // The definition names the boot device by ID, while the engine wants its device number. If no
    // device matches, ipl-device is left out.
    if (device.ID == space.SystemLoad.BootDevice) machine.Set("ipl-device", device.DevNo);
  }
  return machine;
}

void AddConsoles(Arguments& args, const domain::ExecutionSpace& space) {
  // This console is added even when the definition lists none, and its number is worked out from
  // the whole space.
  args.Add("-device", At(OptionList("s370-3215").Set("chardev", kConsoleChardev),
                         domain::S370ConsoleDevNo(space)));
  for (const domain::ConsoleDevice& console : space.Consoles) {
    if (console.Kind != domain::kConsole3270) continue;
    // The prefix keeps these ids apart from the "unit-" ones of the unit record devices, which
    // share the engine's set of chardev ids.
    const std::string chardev = "con-" + console.ID;
    args.Add("-chardev", TN3270Listener(chardev, console.Listen));
    args.Add("-device", At(OptionList("s370-3270").Set("chardev", chardev), console.DevNo));
  }
}

// A compressed volume is never written: the guest's changes go to an overlay beside it.
Result<OptionList> DASDDrive(const Launch& launch, const DeviceAssignment& device) {
  std::string path = TRY(Resolve(launch.node, device.Pool, device.Volume));
  domain::ImageFormat format = device.Format;
  // Path and format must change together, since the overlay is qcow2 while the volume under it is
  // CCKD. A read-only volume needs no overlay and is opened directly. The volume itself has been
  // resolved by then, so its failure is reported first. This only names the overlay and does not
  // create it.
  if (format == domain::kFormatCCKD && !device.ReadOnly) {
    path = TRY(Resolve(launch.node, device.Pool,
                       domain::S370OverlayName(device.Volume, launch.space.ExecutionSpaceID)));
    format = domain::kFormatQCOW2;
  }
  return FileDrive(device, path, format).SetIfAny("cache", device.Cache);
}

Result<OptionList> TapeDrive(const Launch& launch, const DeviceAssignment& device) {
  const std::string path = TRY(Resolve(launch.node, device.Pool, device.Volume));
  // A tape is opened as raw, whatever format the assignment carries.
  return FileDrive(device, path, domain::kFormatRaw);
}

// The engine's device types are named as the device kinds are.
Status AddVolumeDevice(Arguments& args, const Launch& launch, const DeviceAssignment& device) {
  const bool tape = device.Kind == domain::kDeviceS370Tape;
  OptionList front(device.Kind.str());
  // A tape unit may stand without a tape: it then gets neither a -drive nor a drive option, but
  // the guest still sees the device. A DASD goes through DASDDrive even when its volume is empty.
  if (!tape || !device.Volume.empty()) {
    OptionList drive = TRY(tape ? TapeDrive(launch, device) : DASDDrive(launch, device));
    if (device.ReadOnly) drive.Set("readonly", "on");
    args.Add("-drive", drive);
    front.Set("drive", DriveID(device));
  }
  args.Add("-device", At(front, device.DevNo));
  return {};
}

void AddUnitRecordDevice(Arguments& args, const LaunchPaths& paths,
                         const DeviceAssignment& device) {
  const std::string_view directory =
      paths.UnitRecordDir.empty() ? kUnknownDirectory : paths.UnitRecordDir;
  const std::string chardev = "unit-" + device.ID;
  OptionList front = At(OptionList(device.Kind.str()).Set("chardev", chardev), device.DevNo);
  // The reader's cards come in through a socket on which the engine listens. The other unit record
  // kinds write to a file, opened for appending so that a restart keeps the earlier output.
  if (device.Kind == domain::kDeviceS370Reader) {
    args.Add("-chardev", ListeningSocket(chardev, S370ReaderSocket(directory, device.ID)));
    front.Set("eof", "on");
  } else {
    args.Add("-chardev", OptionList("file")
                             .Set("id", chardev)
                             .Set("path", S370UnitRecordFile(directory, device.ID))
                             .Set("append", "on"));
  }
  if (device.Kind == domain::kDeviceS370Printer) front.SetIfAny("model", device.Model);
  args.Add("-device", front);
}

Status AddDevice(Arguments& args, const Launch& launch, const DeviceAssignment& device) {
  // This comes first, so a kind from the other architecture is refused before it can be taken for
  // a volume device.
  if (!device.Kind.IsS370()) return Errorf("a System/370 machine has no {} device", device.Kind);
  if (!device.Kind.IsUnitRecord()) return AddVolumeDevice(args, launch, device);
  AddUnitRecordDevice(args, launch.paths, device);
  return {};
}

}  // namespace

Status AddS370Machine(Arguments& args, const Launch& launch) {
  args.Add("-machine", Machine(launch.space));
  args.Add("-accel", "tcg");
  args.Add("-m", Mebibytes(launch.space.MemoryInitialBytes));
  AddName(args, launch);
  args.Add("-display", "none");
  // The engine starts with its processors stopped, and the guest runs only after a continue
  // command on the monitor.
  args.Add("-S");
  AddMonitorAndConsoleSocket(args, launch.paths);
  AddConsoles(args, launch.space);
  AddInstanceObject(args, launch);
  for (const DeviceAssignment& device : launch.space.Devices) TRY(AddDevice(args, launch, device));
  return {};
}

}  // namespace tormel::launcher
