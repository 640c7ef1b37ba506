/*
 * Writes the storage arguments of a guest: a -drive for what backs a device and a -device for what
 * the guest sees, joined by the drive's id. AddStorage sends the devices through one
 * StorageSection in the order of the definition and adds the guest's seed last. The section must
 * serve the whole list, because it remembers whose turn it is among the I/O threads and which
 * secrets are already written. Controllers and secrets are written along the way, ahead of the
 * argument that refers to them.
 */
#include <algorithm>
#include <set>

#include "internal/launcher/sections.h"
#include "pkg/domain/patterns.h"
#include "pkg/extension/hooks.h"

namespace tormel::launcher {
namespace {

using domain::DeviceAssignment;
using domain::StoragePool;

// The engine's default, which it refuses unless the track cache is larger.
constexpr uint32_t kDefaultReadAheadTracks = 16;
constexpr std::string_view kLUNPrefix = "lun";

// VSAPThreadIDs counts with this test and FrontEnd chooses by it, so the number of threads follows
// the volumes that can use them.
bool IsDASD(const DeviceAssignment& device) {
  return device.Kind == domain::kDeviceECKD || device.Kind == domain::kDeviceFBA;
}

// The load devices go to the front of the boot order and the others move back to make room, so
// the result is wider than a device's own index. 0 leaves the device out.
uint32_t BootIndex(const DeviceAssignment& device, const domain::SystemLoad& load) {
  // With a kernel in the definition no load device is moved to the front, and the indexes stay as
  // given.
  if (!load.Kernel.empty()) return device.BootIndex;
  uint32_t ahead = 0;
  if (!load.BootOnce.empty()) {
    // Tested before the boot device, so a device that is both gets 1. With A to boot once, B as
    // boot device and C at index 1, the results are 1, 2 and 3.
    if (device.ID == load.BootOnce) return 1;
    ahead = 2;
  } else if (!load.BootDevice.empty()) {
    ahead = 1;
  }
  if (device.ID == load.BootDevice) return ahead;
  // 0 must stay 0, or the shift would put a device into the boot order that was not in it. With
  // only a boot device set, index 1 becomes 2.
  return device.BootIndex == 0 ? 0 : device.BootIndex + ahead;
}

uint32_t ReadAheadTracks(const DeviceAssignment& device) {
  // With no read-ahead given, a cache of 10 tracks yields 9. A cache of 17 yields 0, so the option
  // is left out and the default stands. A value set in the definition is passed on unchanged.
  const bool small_cache = device.CacheTracks > 0 && device.CacheTracks <= kDefaultReadAheadTracks;
  return device.ReadAhead == 0 && small_cache ? device.CacheTracks - 1 : device.ReadAhead;
}

// Writes each device as a drive followed by the device that presents it to the guest.
class StorageSection {
 public:
  StorageSection(Arguments& args, const Launch& launch)
      : args_(args), launch_(launch), threads_(VSAPThreadIDs(launch.space, launch.node)) {}

  Status AddDevice(const DeviceAssignment& device) {
    // An empty unit is handled before Backing, which would try to find a volume for it. It gets no
    // boot index, having nothing to boot.
    if (device.Kind == domain::kDeviceInstallationUnit && device.Volume.empty()) {
      AddCDROM(device, Drive(device));
      return {};
    }
    OptionList drive = TRY(Backing(device));
    if (device.ReadOnly) drive.Set("readonly", "on");
    args_.Add("-drive", drive);
    // FrontEnd may write a controller to args_ itself, so it has to finish before the -device of
    // the unit is added.
    OptionList front = TRY(FrontEnd(device));
    args_.Add("-device",
              front.SetIfNonZero("bootindex", BootIndex(device, launch_.space.SystemLoad)));
    return {};
  }

  void AddSeed(const DeviceAssignment& seed, const std::string& path) {
    AddCDROM(seed, FileDrive(seed, path, seed.Format).Set("readonly", "on"));
  }

 private:
  void AddCDROM(const DeviceAssignment& device, OptionList drive) {
    args_.Add("-drive", drive.Set("media", "cdrom"));
    // The call's argument is evaluated before Add runs, so the controller precedes the unit. The
    // engine creates devices in the order given and needs the bus to be there.
    args_.Add("-device", BehindSCSIController("scsi-cd", device));
  }

  Result<OptionList> Backing(const DeviceAssignment& device) {
    const StoragePool* found = launch_.node.Pool(device.Pool);
    // An unknown pool becomes an empty one, so the tests of its kind below need no null check.
    const StoragePool pool = found ? *found : StoragePool();
    const bool iscsi = pool.Kind == domain::kPoolISCSI;
    OptionList drive;
    // A driver registered for the kind takes precedence over the built-in handling, iSCSI
    // included.
    if (extension::PoolDriver* driver = launch_.installation.PoolDriverFor(pool.Kind)) {
      const auto options =
          TRY(driver->Drive(pool, device.Volume).Wrap("device {}", Quote(device.ID)));
      drive = Drive(device).Set("format", "raw");
      for (const std::string& option : options) drive.AddVerbatim(option);
    } else if (iscsi) {
      drive = TRY(ISCSIDrive(device, pool));
    } else {
      const std::string path = TRY(Resolve(launch_.node, device.Pool, device.Volume));
      drive = FileDrive(device, path, device.Format);
    }
    // This goes by the pool's kind, not by the branch taken above.
    if (!iscsi) drive.SetIfAny("cache", device.Cache);
    return drive;
  }

  Result<OptionList> ISCSIDrive(const DeviceAssignment& device, const StoragePool& pool) {
    // Must come before the prefix is cut off below, since substr throws if the text is shorter
    // than the prefix. "lun3" is passed on as "3".
    if (!domain::Matches(domain::Pattern::kLUN, device.Volume)) {
      return Errorf("device {}: {} is not a LUN of iscsi pool {}", Quote(device.ID),
                    Quote(device.Volume), Quote(pool.Name));
    }
    OptionList drive = Drive(device);
    drive.Set("format", "raw")
        .Set("file.driver", "iscsi")
        .Set("file.transport", "tcp")
        .Set("file.portal", pool.PortalAddress())
        .Set("file.target", pool.Target)
        .Set("file.lun", device.Volume.substr(kLUNPrefix.size()))
        .SetIfAny("file.initiator-name", pool.Initiator)
        .SetIfAny("file.user", pool.User);
    // A user without a password is sent alone, with no secret.
    if (!pool.User.empty() && !pool.Password.empty()) {
      const std::string secret = TRY(SecretOf(pool));
      drive.Set("file.password-secret", secret);
    }
    return drive;
  }

  // The id of the pool's secret object, which is added on first use. The password stays in a
  // file, since anyone on the host can read a command line.
  Result<std::string> SecretOf(const StoragePool& pool) {
    const auto file = launch_.paths.ISCSISecrets.find(pool.Name);
    if (file == launch_.paths.ISCSISecrets.end() || file->second.empty()) {
      return Errorf("iscsi pool {} has a password but no secret file was prepared",
                    Quote(pool.Name));
    }
    std::string id = "sec-iscsi-" + pool.Name;
    // The insertion succeeds only once for each id. Two volumes of one pool therefore share one
    // object, where a second with the same id would be refused.
    if (secrets_.insert(id).second) {
      args_.Add("-object",
                OptionList("secret").Set("id", id).Set("file", file->second).Set("format", "raw"));
    }
    return id;
  }

  // Virtio block devices carry their own number; for SCSI units the controller carries it. A
  // virtio CD-ROM is built just like a disk here and is read-only only if the assignment says so.
  Result<OptionList> FrontEnd(const DeviceAssignment& device) {
    const domain::DeviceKind& kind = device.Kind;
    if (IsDASD(device)) return DASD(device);
    if (kind == domain::kDeviceVirtioBlk || kind == domain::kDeviceVirtioCDROM) {
      const Wiring& wiring = launch_.wiring;
      return wiring.WithDevNo(wiring.Virtio("blk").Set("drive", DriveID(device)), device.DevNo);
    }
    if (kind == domain::kDeviceVirtioSCSI) return BehindSCSIController("scsi-hd", device);
    if (kind == domain::kDeviceInstallationUnit) return BehindSCSIController("scsi-cd", device);
    return Errorf("device {}: unsupported kind {}", Quote(device.ID), Quote(kind.str()));
  }

  // The volumes take the I/O threads in turn.
  OptionList DASD(const DeviceAssignment& device) {
    const bool eckd = device.Kind == domain::kDeviceECKD;
    OptionList dasd(eckd ? "tormel-eckd" : "tormel-fba");
    dasd.Set("drive", DriveID(device)).Set("devno", device.DevNo);
    if (eckd) dasd.Set("cylinders", device.Cylinders);
    // With two threads, three volumes get vsap0, vsap1 and vsap0. The test for an empty list also
    // keeps the remainder from dividing by zero.
    if (!threads_.empty()) dasd.Set("iothread", threads_[dasd_count_++ % threads_.size()]);
    if (eckd) {
      dasd.SetIfNonZero("cache-tracks", device.CacheTracks)
          .SetIfNonZero("read-ahead", ReadAheadTracks(device));
    }
    return dasd;
  }

  // Adds a controller of the device's own, which takes its number, and returns the unit on it.
  OptionList BehindSCSIController(std::string_view unit_type, const DeviceAssignment& device) {
    const Wiring& wiring = launch_.wiring;
    const std::string controller = "scsi-" + device.ID;
    args_.Add("-device",
              wiring.WithDevNo(wiring.Virtio("scsi").Set("id", controller), device.DevNo));
    // The engine names a controller's first bus after its id, so "scsi-d1" has the bus
    // "scsi-d1.0".
    return OptionList(unit_type).Set("drive", DriveID(device)).Set("bus", controller + ".0");
  }

  Arguments& args_;
  const Launch& launch_;
  const std::vector<std::string> threads_;
  size_t dasd_count_ = 0;
  std::set<std::string> secrets_;
};

}  // namespace

std::vector<std::string> VSAPThreadIDs(const domain::ExecutionSpace& space,
                                       const domain::Node& node) {
  if (!node.VSAP.Enabled) return {};
  const size_t volumes = std::ranges::count_if(space.Devices, IsDASD);
  // No more threads than volumes, but at least one: 3 volumes with 8 threads allowed give 3, 10
  // with 4 give 4, and no volumes give 1.
  const size_t count = std::max<size_t>(std::min<size_t>(volumes, node.VSAP.Threads), 1);
  std::vector<std::string> ids;
  for (size_t i = 0; i < count; ++i) ids.push_back(fmt::format("vsap{}", i));
  return ids;
}

Status AddStorage(Arguments& args, const Launch& launch) {
  StorageSection section(args, launch);
  for (const DeviceAssignment& device : launch.space.Devices) TRY(section.AddDevice(device));
  // Guest initialisation alone is not enough; a seed path must have been prepared as well.
  if (launch.space.GuestInit.Enabled && !launch.paths.GuestSeed.empty()) {
    section.AddSeed(launch.space.GuestInit.SeedDevice(), launch.paths.GuestSeed);
  }
  return {};
}

}  // namespace tormel::launcher
