/*
 * Takes the definition of a new Execution Space from its JSON form to the state database. The body
 * is first copied into a domain object, with the volume choices and the install medium kept apart.
 * What the caller left open is then settled: volumes, image formats, adapter addresses, console
 * ports and the install device. The settled definition is checked as a whole before any volume is
 * made, and volumes already made are removed when a later step fails. The Node's lock is held from
 * reading the Node until the definition is stored.
 */
#include "internal/api/execution_space_new.h"

#include <algorithm>
#include <optional>
#include <set>

#include "internal/api/endpoints.h"
#include "internal/api/server.h"
#include "internal/runtime/manager.h"
#include "internal/store/definition_store.h"
#include "internal/store/errors.h"
#include "internal/store/node_store.h"
#include "pkg/base/json_form.h"
#include "pkg/base/random.h"
#include "pkg/domain/suggest.h"
#include "pkg/domain/validate.h"
#include "pkg/extension/registry.h"

namespace tormel::api {
namespace {

// Bounds the search for a free port, so a crowded Node costs at most this many steps for each
// console.
constexpr int kConsoleTries = 200;
constexpr uint32_t kInstallDevNoBase = 0x0200;

// The indexes of the devices whose volumes are to be made, in device order. The first problem
// ends the walk; choices for ids that name no device are ignored.
Result<std::vector<size_t>> ChooseVolumes(domain::ExecutionSpace& space,
                                          const VolumeChoices& choices) {
  // Devices are changed in place as the walk goes on, so after an error the definition is half
  // settled and must not be stored.
  std::vector<size_t> to_create;
  for (size_t index = 0; index < space.Devices.size(); ++index) {
    domain::DeviceAssignment& device = space.Devices[index];
    const auto choice = choices.find(device.ID);
    // A device without a choice keeps the pool and volume it came with.
    if (choice == choices.end()) continue;
    device.Pool = choice->second.Pool;
    device.Volume = choice->second.Volume;
    // The choice only points the device at a volume; nothing is to be made.
    if (!choice->second.Create) continue;
    // Zero means that the choice gives no size, and the device's own stays. The same holds for the
    // bytes below.
    if (choice->second.Cylinders != 0) device.Cylinders = choice->second.Cylinders;
    if (choice->second.SizeBytes != 0) device.SizeBytes = choice->second.SizeBytes;

    domain::ValidationError problem;
    const std::string field = fmt::format("devices[{}].volume", index);
    if (device.Kind == domain::kDeviceECKD) {
      // Zero cylinders are refused by the volume's creation.
      to_create.push_back(index);
      continue;
    }
    if (device.Kind == domain::kDeviceFBA || device.Kind == domain::kDeviceVirtioBlk ||
        device.Kind == domain::kDeviceVirtioSCSI) {
      // The volume's name decides the format it is created in, through its suffix. A name without
      // a known suffix is therefore refused here, before anything is made.
      if (device.SizeBytes == 0) {
        problem.Add(field, "say how large to make the volume");
      } else if (domain::SizedFormatOf(device.Volume).empty()) {
        problem.Add(field, "a volume created for a {} device is named {} or {}", device.Kind.str(),
                    domain::SizedSuffix(domain::kVolumeFBA), domain::SizedSuffix(domain::kVolumeRaw));
      } else {
        to_create.push_back(index);
        continue;
      }
    } else {
      problem.Add(field, "a {} device takes an existing volume", device.Kind.str());
    }
    // Reached only after a problem was added, because each good path goes on to the next device.
    // There is thus an error to return.
    return problem.OrNil().error();
  }
  return to_create;
}

// A System/370 DASD names its image format after what the pool holds: compressed or plain CKD.
void SettleS370Formats(const Server& server, const Context& ctx, domain::ExecutionSpace& space) {
  if (!ArchitecturesOf(server).IsS370(domain::ArchitectureOrDefault(space.Architecture))) return;
  // Remembers each pool by name, so several devices in one pool cost one listing. A failed listing
  // is remembered too and not tried again.
  std::map<std::string, std::vector<domain::Volume>> listed;
  for (domain::DeviceAssignment& device : space.Devices) {
    if (device.Kind != domain::kDeviceS370DASD || device.Volume.empty()) continue;
    auto pool = listed.find(device.Pool);
    if (pool == listed.end()) {
      // A pool that cannot be listed counts as empty.
      pool = listed
                 .emplace(device.Pool, server.manager()
                                           ->ListVolumes(ctx, space.NodeID, device.Pool)
                                           .value_or({}))
                 .first;
    }
    const auto volume = std::ranges::find(pool->second, device.Volume, &domain::Volume::Name);
    // A volume the pool does not show leaves the device's format as the caller gave it.
    if (volume == pool->second.end()) continue;
    if (volume->Format == domain::kVolumeCCKD) {
      device.Format = domain::kFormatCCKD;
    } else if (volume->Format == domain::kVolumeECKD) {
      device.Format = domain::kFormatRaw;
    }
  }
}

// Only 3270 consoles hold an endpoint against others; entries of other kinds are passed over.
bool EndpointTaken(const domain::ConsoleEndpoint& endpoint,
                   std::span<const domain::ExecutionSpace> spaces) {
  for (const domain::ExecutionSpace& space : spaces) {
    for (const domain::ConsoleDevice& console : space.Consoles) {
      if (console.Kind == domain::kConsole3270 && console.Listen.Overlaps(endpoint)) return true;
    }
  }
  return false;
}

Status AttachInstallImage(const Server& server, domain::ExecutionSpace& space,
                          const std::optional<InstallImage>& medium) {
  if (!medium) return {};
  const domain::ArchitectureInfo* architecture =
      ArchitecturesOf(server).Find(domain::ArchitectureOrDefault(space.Architecture));
  // Stays empty on an architecture known to have no channel devices. An unknown architecture gets
  // a number too.
  std::string devno;
  if (!architecture || architecture->ChannelDevices) {
    // Returns early when no number can be suggested, before the definition has been touched.
    devno = TRY(domain::SuggestDevNo(space, kInstallDevNoBase, 1));
  }
  // Read-only, since an installation has no call to write on its medium. The id must be the one
  // set in BootOnce below, which is how the system load finds this device.
  space.Devices.push_back({.ID = "install0",
                           .Name = "install",
                           .Kind = domain::kDeviceInstallationUnit,
                           .Pool = medium->Pool,
                           .Volume = medium->Volume,
                           .Format = domain::kFormatRaw,
                           .ReadOnly = true,
                           .DevNo = std::move(devno)});
  space.SystemLoad.BootOnce = "install0";
  return {};
}

// What RollBack needs to find a volume again.
struct MadeVolume {
  std::string Pool;
  std::string Name;
};

// Through the runtime, so that a driver's pool loses its volume too. Runs to the end even when the
// request has gone.
void RollBack(const Server& server, const std::string& actor, const std::string& node_id,
              const std::vector<MadeVolume>& made) {
  for (const MadeVolume& volume : made) {
    // A fresh context in place of the request's, whose cancellation would otherwise stop the
    // removal.
    const Status deleted =
        server.manager()->DeleteVolume(Context(), actor, node_id, volume.Pool, volume.Name);
    // One failure does not end the loop. The volume then stays in its pool, and this log entry is
    // what names it.
    if (!deleted.ok()) {
      server.log().Warn("removing a volume made for a definition that was not stored", "volume",
                        volume.Pool + "/" + volume.Name, "error", deleted.error());
    }
  }
}

}  // namespace

// Hands out a reference to the configured registry itself, not a copy, so that registry must live
// as long as the server uses it.
const domain::ArchitectureRegistry& ArchitecturesOf(const Server& server) {
  const domain::ArchitectureRegistry* given = server.config().Architectures;
  return given ? *given : domain::BuiltinArchitectures();
}

// A size or a number of cylinders that is left out arrives as zero, which ChooseVolumes takes as
// "keep what the device says".
void DeployVolume::Describe(json::Form& form) {
  form.Field("pool", Pool);
  form.Field("volume", Volume);
  form.OmitEmpty("create", Create);
  form.OmitEmpty("size_bytes", SizeBytes);
  form.OmitEmpty("cylinders", Cylinders);
}

void InstallImage::Describe(json::Form& form) {
  form.Field("pool", Pool);
  form.Field("volume", Volume);
}

void ExecutionSpaceBody::Describe(json::Form& form) {
  form.OmitEmpty("id", ID);
  form.Field("name", Name);
  form.OmitEmpty("description", Description);
  form.Field("execution_space_id", ExecutionSpaceID);
  form.OmitEmpty("architecture", Architecture);
  form.Field("machine_version", MachineVersion);
  form.Field("accelerator", Accelerator);
  form.Field("vcpus", VCPUs);
  form.OmitEmpty("cpu_weight", CPUWeight);
  form.OmitEmpty("cpu_mode", CPUMode);
  form.Field("memory_initial_bytes", MemoryInitialBytes);
  form.OmitEmpty("memory_maximum_bytes", MemoryMaximumBytes);
  form.OmitEmpty("devices", Devices);
  form.OmitEmpty("networks", Networks);
  form.OmitEmpty("consoles", Consoles);
  form.OmitEmpty("system_load", SystemLoad);
  form.OmitEmpty("guest_init", GuestInit);
  form.OmitEmpty("autostart", Autostart);
  form.OmitEmpty("volumes", Volumes);
  form.OmitEmpty("install_image", Install);
}

// Copies without checking; the checks come later, on the settled definition. Three values are not
// taken as they are: an empty id gets a new one, every accelerator but TCG turns into the default
// value, and the desired state starts as inactive whatever the body says. An ExecutionSpaceID of 0
// passes through and is filled in by StoreNew.
domain::ExecutionSpace ExecutionSpaceBody::ToDomain(const std::string& node_id) const {
  return {.ID = ID.empty() ? NewID("part") : ID,
          .NodeID = node_id,
          .Name = Name,
          .Description = Description,
          .ExecutionSpaceID = ExecutionSpaceID,
          .Architecture = Architecture,
          .MachineVersion = MachineVersion,
          .Accelerator = Accelerator == domain::kAcceleratorTCG ? domain::kAcceleratorTCG
                                                                : domain::Accelerator(),
          .VCPUs = VCPUs,
          .CPUWeight = CPUWeight,
          .CPUMode = CPUMode,
          .MemoryInitialBytes = MemoryInitialBytes,
          .MemoryMaximumBytes = MemoryMaximumBytes,
          .Devices = Devices,
          .Networks = Networks,
          .Consoles = Consoles,
          .SystemLoad = SystemLoad,
          .GuestInit = GuestInit,
          .Autostart = Autostart,
          .DesiredState = domain::kDesiredInactive};
}

// An address the caller gave stays. A missing one comes from the adapter with the same id in the
// previous definition, so that an edit which leaves it out does not change the guest's hardware
// address. Only when there is none to keep is a random one drawn. A new definition has no
// predecessor, so StoreNew passes null.
void GiveAdaptersAddresses(domain::ExecutionSpace& space,
                           const domain::ExecutionSpace* previous) {
  std::map<std::string, std::string> before;
  if (previous) {
    for (const domain::NetworkAssignment& adapter : previous->Networks) {
      before.emplace(adapter.ID, adapter.MAC);
    }
  }
  for (domain::NetworkAssignment& adapter : space.Networks) {
    if (!adapter.MAC.empty()) continue;
    const auto kept = before.find(adapter.ID);
    adapter.MAC = kept != before.end() && !kept->second.empty() ? kept->second : domain::RandomMAC();
  }
}

// Moves each console up to the next free port. With port 3270 taken by another definition and two
// consoles here asking for it on the same address, the first ends on 3271 and the second on 3272.
// The definition being settled must not be among `others`, or its consoles would be moved away
// from their own ports.
void SettleConsoles(domain::ExecutionSpace& space, std::span<const domain::ExecutionSpace> others) {
  std::vector<domain::ExecutionSpace> taken(others.begin(), others.end());
  taken.push_back({});  // The consoles of this definition settled so far.
  for (domain::ConsoleDevice& console : space.Consoles) {
    // After the last try the port stays; the endpoint check reports the clash.
    for (int tries = 0; tries < kConsoleTries && EndpointTaken(console.Listen, taken); ++tries) {
      ++console.Listen.Port;
    }
    // Added only once its port is settled, so that the consoles after it keep clear of the final
    // port.
    taken.back().Consoles.push_back(console);
  }
}

// Compares the definition with what the Node says it can do. All problems are gathered first and
// reported together, each under the field it belongs to.
Status CheckAgainstNode(const Server& server, const Context& ctx,
                        const domain::ExecutionSpace& space, const domain::Node& node) {
  const domain::NodeFacts& facts = node.Facts;
  // A Node that reports no capabilities at all is taken as unknown, not as able to do nothing. The
  // checks in this block are then skipped, and only the console endpoints are looked at.
  if (!facts.Capabilities.empty()) {
    domain::ValidationError problems;
    for (size_t i = 0; i < space.Consoles.size(); ++i) {
      if (space.Consoles[i].Kind == domain::kConsole3270 &&
          !facts.HasCapability(domain::kCapabilityTN3270)) {
        problems.Add(fmt::format("consoles[{}].kind", i), "Node {} does not offer 3270 consoles",
                     node.Name);
      }
    }
    for (size_t i = 0; i < space.Devices.size(); ++i) {
      const domain::DeviceAssignment& device = space.Devices[i];
      const auto pool = std::ranges::find(node.StoragePools, device.Pool, &domain::StoragePool::Name);
      // A pool the Node does not have is passed over here; this check is about kinds of pool, not
      // about whether one exists.
      if (pool != node.StoragePools.end()) {
        const auto driver = extension::PoolDriverFor(pool->Kind);
        // A driver that names no capability asks nothing of the Node.
        if (driver && !driver->Capability().empty() &&
            !facts.HasCapability(driver->Capability())) {
          problems.Add(fmt::format("devices[{}].pool", i), "Node {} cannot use {} pools now",
                       node.Name, pool->Kind.str());
        }
        if (pool->Kind == domain::kPoolISCSI && !facts.HasCapability("storage:iscsi")) {
          problems.Add(fmt::format("devices[{}].pool", i),
                       "Node {}'s engine cannot open iSCSI LUNs (built without libiscsi)",
                       node.Name);
        }
      }
      if (device.Kind == domain::kDeviceFBA && !facts.HasCapability("storage:fba")) {
        problems.Add(fmt::format("devices[{}].kind", i), "Node {} does not offer FBA volumes",
                     node.Name);
      }
      if (device.Kind == domain::kDeviceVirtioSCSI && !facts.HasCapability("storage:virtio-scsi")) {
        problems.Add(fmt::format("devices[{}].kind", i),
                     "Node {}'s engine has no virtio-scsi controller", node.Name);
      }
    }
    for (size_t i = 0; i < space.Networks.size(); ++i) {
      if (space.Networks[i].Adapter == domain::kAdapterOSA &&
          !facts.HasCapability("network:osa")) {
        problems.Add(fmt::format("networks[{}].adapter", i), "Node {} does not offer OSA adapters",
                     node.Name);
      }
    }
    // Ends here if there was any problem, so the endpoints are checked only for a definition the
    // Node can carry.
    TRY(problems.OrNil());
  }
  return server.manager()->CheckConsoleEndpoints(ctx, space, node, /*trial_listen=*/false);
}

// Reads the Node's definitions itself, for callers that have no list at hand. StoreNew already
// holds one and calls the domain check directly. The server must have a state database, which is
// used here without asking.
Status VolumesNotShared(const Server& server, const Context& ctx,
                        const domain::ExecutionSpace& space, const domain::Node& node) {
  const std::vector<domain::ExecutionSpace> others =
      TRY(store::DefinitionStore(*server.database()).ListExecutionSpaces(ctx, node.ID));
  return domain::ValidateVolumesNotShared(space, node, others);
}

// Each path through here writes one response. The order is deliberate: everything that can refuse
// the definition comes before the first volume is made, so a refusal has nothing to undo. Only a
// failure while making volumes or storing the definition needs RollBack.
void StoreNew(Server& server, http::ResponseWriter& response, const http::Request& request,
              domain::ExecutionSpace space, const VolumeChoices& choices,
              const std::optional<InstallImage>& medium, std::string_view extra_detail) {
  const Context& ctx = request.context();
  if (!server.database() || !server.manager()) {
    return WriteDomainError(response, Error("no state database"));
  }
  runtime::Manager& manager = *server.manager();
  const store::DefinitionStore definitions(*server.database());
  // Held from the Node's read to the definition's write, as an edit of the Node holds it: else a
  // pool or network removal could check that no definition uses it while this one is being
  // stored on it. Taken before anything else, so never after an Execution Space's mutex.
  std::optional<LockTable::Held> held(server.node_locks().Lock(space.NodeID));
  const Result<domain::Node> node = store::NodeStore(*server.database()).GetNode(ctx, space.NodeID);
  if (!node.ok()) return WriteDomainError(response, node.error());
  // The id was found free before the lock, and the store's write replaces a definition of the
  // same id: a creation on this Node finished since would be overwritten.
  if (const Result<domain::ExecutionSpace> taken = definitions.GetExecutionSpace(ctx, space.ID);
      taken.ok()) {
    return WriteDomainError(response,
                            Errorf("{}: {} already exists", store::ErrConflict, space.ID));
  } else if (!taken.Is(store::ErrNotFound)) {
    return WriteDomainError(response, taken.error());
  }
  // Read under the lock as well, since the free number, the console ports and the check for shared
  // volumes all rest on this list.
  const Result<std::vector<domain::ExecutionSpace>> others =
      definitions.ListExecutionSpaces(ctx, space.NodeID);
  if (!others.ok()) return WriteDomainError(response, others.error());

  // Zero means that the caller left the choice open. The number is picked while the lock is held,
  // so two creations on one Node do not get the same one.
  if (space.ExecutionSpaceID == 0) space.ExecutionSpaceID = domain::NextExecutionSpaceID(*others);
  const std::string actor = ActorOf(request);
  auto audit = [&](std::string_view outcome, const std::string& detail) {
    server.auditor().AuditKind(ctx, actor, "create-execution-space", "execution-space", space.ID,
                               outcome, detail);
  };
  // For definitions that are turned down: leaves an audit entry with the reason, then answers with
  // the same error.
  auto refuse = [&](const Error& error) {
    audit("refused", space.Name + ": " + error.message());
    WriteDomainError(response, error);
  };

  // Comes before the formats are settled, because those depend on the pool and volume chosen here.
  const Result<std::vector<size_t>> to_create = ChooseVolumes(space, choices);
  if (!to_create.ok()) return refuse(to_create.error());
  SettleS370Formats(server, ctx, space);
  GiveAdaptersAddresses(space, nullptr);
  SettleConsoles(space, *others);
  // Adds its device at the end of the list, so the indexes in `to_create` still point at the right
  // devices. Pointers to the devices might not survive the growth.
  if (const Status attached = AttachInstallImage(server, space, medium); !attached.ok()) {
    return refuse(attached.error());
  }
  // Has to follow the settling steps, so that it sees the addresses, ports and install device as
  // they will be stored.
  if (const Status valid = domain::ValidateExecutionSpace(space, &*node, &manager.layout(),
                                                          ArchitecturesOf(server));
      !valid.ok()) {
    return refuse(valid.error());
  }
  if (const Status fits = CheckAgainstNode(server, ctx, space, *node); !fits.ok()) {
    return refuse(fits.error());
  }
  if (const Status alone = domain::ValidateVolumesNotShared(space, *node, *others); !alone.ok()) {
    return refuse(alone.error());
  }
  // Only the making of volumes is tied to the local Node. A definition for another Node passes
  // here if its volumes exist already.
  if (!to_create->empty() && !node->IsLocal()) {
    return refuse(
        Errorf("{}: volumes of Node {} are created by its own daemon", ErrNotLocal, node->Name));
  }

  std::vector<MadeVolume> made;
  for (const size_t index : *to_create) {
    const domain::DeviceAssignment& device = space.Devices[index];
    // ECKD volumes are measured in cylinders. The others are measured in bytes, aligned to the
    // host's block by AlignToHostBlock, with the format taken from the suffix that ChooseVolumes
    // has checked.
    const Result<domain::Volume> volume =
        device.Kind == domain::kDeviceECKD
            ? manager.CreateVolume(ctx, actor, space.NodeID, device.Pool, device.Volume,
                                   device.Cylinders)
            : manager.CreateSizedVolume(ctx, actor, space.NodeID, device.Pool, device.Volume,
                                        domain::SizedFormatOf(device.Volume),
                                        domain::AlignToHostBlock(device.SizeBytes));
    // `made` holds only the volumes finished before this one, so the roll back does not touch the
    // one that failed, which might be an older volume of the same name.
    if (!volume.ok()) {
      RollBack(server, actor, space.NodeID, made);
      return WriteDomainError(response, volume.error());
    }
    made.push_back({device.Pool, device.Volume});
  }
  // From here on the volumes belong to a stored definition; until it succeeds they are nobody's
  // and must go.
  if (const Status stored = definitions.PutExecutionSpace(ctx, space); !stored.ok()) {
    RollBack(server, actor, space.NodeID, made);
    return WriteDomainError(response, stored.error());
  }
  // The definition can now be seen by whoever takes the lock next, so the audit and the answer
  // need not hold up other work on the Node.
  held.reset();

  // Builds up in parts: a space named web1 with two new volumes and no extra detail gives "web1, 2
  // volume(s) created".
  std::string detail = space.Name;
  if (!extra_detail.empty()) detail += fmt::format(", {}", extra_detail);
  if (!made.empty()) detail += fmt::format(", {} volume(s) created", made.size());
  audit("success", detail);
  // Replies with the settled definition, so the caller learns the id, addresses and ports that
  // were filled in.
  WriteJSON(response, 201, VisibleTo(server, request, space));
}

}  // namespace tormel::api
