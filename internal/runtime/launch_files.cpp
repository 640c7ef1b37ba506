/*
 * Works out the paths for an engine's command line and prepares the files behind some of them.
 * LaunchPathsOf gathers the paths, while the other functions make directories, look for missing
 * volumes and write the iSCSI secrets and the cloud-init seed. Both sides take their names from
 * the same Layout methods, so the path an engine is given and the file that is written agree. No
 * state is kept between the calls.
 */
#include "internal/runtime/launch_files.h"

#include "internal/cloudinit/seed.h"
#include "internal/launcher/launcher.h"
#include "pkg/base/file.h"
#include "pkg/base/path.h"
#include "pkg/base/text.h"
#include "pkg/domain/architecture.h"

namespace tormel::runtime {
namespace {

// Tells the firmware of a machine with a screen where its serial console is. Empty on failure.
std::string SerialConsolePortFile(const Layout& layout, const std::string& id) {
  constexpr std::string_view kFirstSerialPort = "\xf8\x03";  // 0x03f8, little-endian.
  const std::string path = layout.SerialPortPath(id);
  return MakeDirs(DirName(path)).ok() && WriteFile(path, kFirstSerialPort).ok() ? path : "";
}

}  // namespace

std::string EngineFor(const std::string& binary, const domain::Architecture& architecture) {
  // An unset architecture takes the default and comes out here too, with `binary` returned
  // unchanged whatever its file name.
  if (domain::ArchitectureOrDefault(architecture) == domain::kArchS390X) return binary;
  // S/370 is the one whose file suffix is spelled out: "/opt/t/engine" becomes
  // "/opt/t/tormel-system-s370x". Others use their own name.
  const std::string target = architecture == domain::kArchS370 ? "s370x" : architecture.str();
  return JoinPath(DirName(binary), "tormel-system-" + target);
}

bool HasScreen(const domain::ArchitectureRegistry& architectures,
               const domain::ExecutionSpace& space) {
  const domain::ArchitectureInfo* info =
      architectures.Find(domain::ArchitectureOrDefault(space.Architecture));
  // An architecture that the registry does not know counts as having no screen.
  return info && !info->ChannelDevices;
}

launcher::LaunchPaths LaunchPathsOf(const Layout& layout,
                                    const domain::ArchitectureRegistry& architectures,
                                    const domain::ExecutionSpace& space, const domain::Node& node,
                                    const std::optional<MediumIPL>& medium) {
  launcher::LaunchPaths paths{.QMPSocket = layout.QMPSocket(space.ID),
                              .ConsoleSocket = layout.ConsoleSocket(space.ID),
                              .ConsoleLog = layout.ConsoleLogPath(space.ID),
                              .ISCSISecrets = ISCSISecretPaths(layout, space, node)};
  // Each network gets two sockets under the same key: one that depends on the network alone, and
  // one that belongs to this space's port on it.
  for (const std::string& network : launcher::SortedInternalNetworks(space)) {
    paths.SwitchSockets[network] = layout.SwitchSocket(network);
    paths.PortSockets[network] = layout.PortSocket(network, space.ID);
  }
  if (HasScreen(architectures, space)) {
    // If the file cannot be written, the path is empty; no error is reported from here.
    paths.SerialPortFile = SerialConsolePortFile(layout, space.ID);
    paths.ScreenSocket = layout.ScreenSocket(space.ID);
  }
  if (medium) {
    paths.MediumKernel = medium->Kernel;
    paths.MediumInitrd = medium->Initrd;
    paths.MediumCommandLine = medium->CommandLine;
  }
  if (architectures.IsS370(space.Architecture)) paths.UnitRecordDir = layout.ExecutionSpaceDir(space.ID);
  if (space.GuestInit.Enabled) paths.GuestSeed = layout.GuestSeedPath(space.ID);
  return paths;
}

Status PrepareDirectories(const Layout& layout, const std::string& id) {
  // The innermost directory; its parents come with it.
  TRY(MakeDirs(layout.MigrationDir(id)).Wrap("preparing Execution Space directory"));
  TRY(MakeDirs(layout.NetworksDir()).Wrap("preparing network directory"));
  (void)RemoveFile(layout.QMPSocket(id));
  (void)RemoveFile(layout.ConsoleSocket(id));
  // A first launch finds no sockets to remove, so the results of the two removals are not looked
  // at.
  return {};
}

Status VolumesPresent(const domain::ExecutionSpace& space, const domain::Node& node,
                      const std::set<std::string>& passed_over) {
  // Collected instead of stopping at the first, so that one error names all that is missing.
  std::vector<std::string> missing;
  for (const domain::DeviceAssignment& device : space.Devices) {
    if (device.Volume.empty() || device.Kind.IsUnitRecord()) continue;
    if (passed_over.contains(device.Volume)) continue;
    // When DirPool finds nothing there is no directory to look in, and the device is passed over
    // without complaint.
    const domain::StoragePool* pool = node.DirPool(device.Pool);
    if (!pool || FileExists(JoinPath(pool->Path, device.Volume))) continue;
    missing.push_back(
        fmt::format("{} needs {} in pool {}", device.ID, Quote(device.Volume), Quote(device.Pool)));
  }
  if (missing.empty()) return {};
  return Errorf("the volumes this Execution Space needs are not in the pool: {}",
                Join(missing, "; "));
}

std::map<std::string, std::string> ISCSISecretPaths(const Layout& layout,
                                                    const domain::ExecutionSpace& space,
                                                    const domain::Node& node) {
  std::map<std::string, std::string> paths;
  for (const domain::DeviceAssignment& device : space.Devices) {
    const domain::StoragePool* pool = node.Pool(device.Pool);
    if (pool && pool->Kind == domain::kPoolISCSI && !pool->Password.empty()) {
      // Keyed by pool, so several devices in one pool share a single file. A pool without a
      // password gets no entry.
      paths[pool->Name] = layout.ISCSISecretPath(space.ID, pool->Name);
    }
  }
  return paths;
}

Status WriteISCSISecrets(const std::map<std::string, std::string>& paths,
                         const domain::Node& node) {
  // `paths` must come from ISCSISecretPaths for the same node, as each pool is looked up again by
  // name and has to exist. The first failure ends the loop and leaves the files written before it,
  // which is why the caller removes them in that case too.
  for (const auto& [pool, path] : paths) TRY(ReplaceFile(path, node.Pool(pool)->Password));
  return {};
}

Status WriteGuestSeed(const Layout& layout, const domain::ExecutionSpace& space) {
  const std::string path = layout.GuestSeedPath(space.ID);
  if (!space.GuestInit.Enabled) {
    (void)RemoveFile(path);
    return {};
  }
  // The image is complete in memory before the path is touched, so a failed build leaves an
  // earlier seed in place.
  const std::string image = TRY(cloudinit::Seed(space).Wrap("building the cloud-init seed"));
  return ReplaceFile(path, image).Wrap("writing the cloud-init seed");
}

}  // namespace tormel::runtime
