/*
 * Checks the devices of a definition one by one, adding problems to a report instead of stopping,
 * so that a single run shows them all. For each device ValidateDevices asks whether the machine
 * offers the kind, applies the rules of that kind, then those for options, volume, pool and device
 * number. IDs, device numbers and boot indexes are collected across the loop, so a duplicate is
 * reported at the later device. Pools are looked up only when a Node is given.
 */
#include <algorithm>

#include "pkg/base/text.h"
#include "pkg/domain/devno.h"
#include "pkg/domain/rules.h"

namespace tormel::domain {
namespace {

constexpr uint32_t kMinCacheTracks = 2;
constexpr uint32_t kMaxCacheTracks = 4096;
constexpr uint32_t kMaxReadAhead = 16;
constexpr std::string_view kFormats = "raw and qcow2, and cckd for a System/370 volume";

// Compares with == from the left, so a choice may be of another type, such as a literal for a
// string. Without choices the result is false.
template <class T, class... Choices>
bool IsOneOf(const T& value, const Choices&... choices) {
  return ((value == choices) || ...);
}

// The kinds that present a volume as plain blocks.
bool IsBlockKind(const DeviceKind& kind) {
  return IsOneOf(kind, kDeviceFBA, kDeviceVirtioBlk, kDeviceVirtioSCSI, kDeviceVirtioCDROM,
                 kDeviceInstallationUnit);
}

// Has to cover the kinds that ValidateByKind dispatches on. ValidateOffered uses it to leave an
// unknown kind to the message at the end of that function.
bool IsKnownKind(const DeviceKind& kind) {
  return kind == kDeviceECKD || IsBlockKind(kind) || kind.IsS370();
}

void ValidateOffered(const Report& report, const DeviceKind& kind,
                     const ArchitectureInfo& architecture) {
  // The two conditions need opposite values of ChannelDevices, so a device gets at most one
  // problem here.
  if (!architecture.ChannelDevices && IsOneOf(kind, kDeviceECKD, kDeviceFBA)) {
    report.Add("kind", "{} is a channel-attached DASD; {} guests use virtio devices", kind,
               architecture.Arch);
  }
  if (architecture.ChannelDevices && IsKnownKind(kind) && !architecture.Offers(kind)) {
    report.Add("kind", "a {} machine has no {} device", architecture.Arch, kind);
  }
}

void ValidateECKD(const Report& report, const DeviceAssignment& device) {
  if (device.Cylinders == 0) {
    report.Add("cylinders",
               "an ECKD volume needs its cylinder count, which is the one the volume was created "
               "with");
  }
  if (device.Cylinders > kMaxCylinders) {
    report.Add("cylinders", "{} is more cylinders than a volume may have, which is {}",
               device.Cylinders, kMaxCylinders);
  }
  if (device.Format != kFormatRaw) {
    report.Add("format", "ECKD volumes must be raw; {} is not a CKD image",
               Quote(device.Format.str()));
  }
  // The limits apply to the effective cache size, not to the CacheTracks field as written.
  const uint32_t cache = device.EffectiveCacheTracks();
  if (cache < kMinCacheTracks || cache > kMaxCacheTracks) {
    report.Add("cache_tracks", "must be between {} and {}", kMinCacheTracks, kMaxCacheTracks);
  }
  if (device.ReadAhead > kMaxReadAhead) {
    report.Add("read_ahead", "must be between 1 and {}", kMaxReadAhead);
  }
  // Strictly below: with a cache of 8 tracks a read-ahead of 7 passes and 8 does not. This is
  // independent of the upper limit above, so a large value can give both problems.
  if (device.ReadAhead >= cache) {
    report.Add("read_ahead", "must be below the cache size of {} tracks", cache);
  }
}

void ValidateBlockDevice(const Report& report, const DeviceAssignment& device) {
  if (device.Kind == kDeviceFBA && device.Format != kFormatRaw) {
    report.Add("format", "FBA volumes must be raw images of 512-byte blocks");
  }
  if (device.Cylinders != 0) report.Add("cylinders", "only ECKD volumes have a cylinder count");
  // One problem stands for both fields, reported under cache_tracks even if only ReadAhead is set.
  if (device.CacheTracks != 0 || device.ReadAhead != 0) {
    report.Add("cache_tracks", "only ECKD volumes have a track cache");
  }
  // 0 means that the device has no place in the boot order, here as in ValidateDevices.
  if (device.Kind == kDeviceFBA && device.BootIndex != 0) {
    report.Add("boot_index", "a System Load cannot load from an FBA volume yet");
  }
  if (device.Kind == kDeviceInstallationUnit && device.Format != kFormatRaw) {
    report.Add("format", "an installation medium is read as it is");
  }
}

void ValidateS370DASD(const Report& report, const DeviceAssignment& device) {
  // Three fields share one problem, under cylinders.
  if (device.Cylinders != 0 || device.CacheTracks != 0 || device.ReadAhead != 0) {
    report.Add("cylinders", "a System/370 volume is what its image says it is");
  }
  // Only qcow2 is refused here. Unknown and empty formats are left to ValidateOptions, which also
  // lets cckd through for this kind alone.
  if (device.Format == kFormatQCOW2) {
    report.Add("format", "a System/370 volume is a CKD image (raw) or a compressed one (cckd)");
  }
}

void ValidateS370Tape(const Report& report, const DeviceAssignment& device) {
  if (device.Format != kFormatRaw) report.Add("format", "a tape image is read as it is");
  if (device.BootIndex != 0) report.Add("boot_index", "a System Load from tape is not supported");
}

void ValidateUnitRecord(const Report& report, const DeviceAssignment& device) {
  if (!device.Pool.empty() || !device.Volume.empty()) {
    report.Add("volume", "a {} has no volume: TORMEL keeps what it prints or reads", device.Kind);
  }
  if (device.BootIndex != 0) report.Add("boot_index", "a System Load is from a DASD volume");
  // An empty model is accepted, so a printer need not choose one.
  if (device.Kind == kDeviceS370Printer && !IsOneOf(device.Model, "", "1403", "3211")) {
    report.Add("model", "a printer is a 1403 or a 3211");
  }
}

// Each kind goes to exactly one set of rules, and a kind that none of the tests matches falls
// through to the last line. A new kind needs a branch here, or it is refused as unsupported.
void ValidateByKind(const Report& report, const DeviceAssignment& device,
                    const ArchitectureInfo& architecture) {
  if (device.Kind == kDeviceECKD) return ValidateECKD(report, device);
  if (IsBlockKind(device.Kind)) return ValidateBlockDevice(report, device);
  if (device.Kind == kDeviceS370DASD) return ValidateS370DASD(report, device);
  if (device.Kind == kDeviceS370Tape) return ValidateS370Tape(report, device);
  if (device.Kind.IsUnitRecord()) return ValidateUnitRecord(report, device);
  report.Add("kind", "unsupported device kind {}; {} has {}", Quote(device.Kind.str()),
             architecture.Arch, Join(architecture.Kinds(), ", "));
}

void ValidateOptions(const Report& report, const DeviceAssignment& device) {
  // The chain adds at most one problem, but the rules of the kind may add their own about the same
  // field. A unit record device may leave the format empty, as it has no volume.
  if (device.Format.empty()) {
    if (!device.Kind.IsUnitRecord()) report.Add("format", "a format is needed: {}", kFormats);
  } else if (!IsOneOf(device.Format, kFormatRaw, kFormatQCOW2, kFormatCCKD)) {
    report.Add("format", "unsupported image format {}; the formats are {}",
               Quote(device.Format.str()), kFormats);
  } else if (device.Format == kFormatCCKD && device.Kind != kDeviceS370DASD) {
    report.Add("format", "only a System/370 volume is a compressed CKD image");
  }
  if (!device.Model.empty() && device.Kind != kDeviceS370Printer) {
    report.Add("model", "only a printer has a model to choose");
  }
  // CacheMode() is the value of a definition that does not set a cache mode, and it is accepted.
  if (!IsOneOf(device.Cache, CacheMode(), kCacheNone, kCacheWritethrough, kCacheWriteback,
               kCacheDirectsync, kCacheUnsafe)) {
    report.Add("cache", "unsupported cache mode {}", Quote(device.Cache.str()));
  }
}

void ValidateLUN(const Report& report, const DeviceAssignment& device) {
  // Unit record devices are let through because ValidateUnitRecord already reports any pool they
  // name.
  if (!IsOneOf(device.Kind, kDeviceVirtioBlk, kDeviceVirtioSCSI, kDeviceFBA) &&
      !device.Kind.IsUnitRecord()) {
    report.Add("pool",
               "an iscsi pool holds LUNs, for virtio-blk, SCSI and FBA volumes; {} needs a "
               "directory pool",
               device.Kind);
  }
  if (!Matches(Pattern::kLUN, device.Volume)) {
    report.Add("volume", "a volume of an iscsi pool is a LUN, such as lun0");
  }
  if (device.Format != kFormatRaw) report.Add("format", "a LUN is opened raw");
}

// Three cases add problems: a pool that the Node lacks, a pool kind with a rules entry, and an
// iSCSI pool. Any other kind of pool accepts the device as it is.
void ValidatePool(const Report& report, const DeviceAssignment& device, const Node& node) {
  const StoragePool* pool = node.Pool(device.Pool);
  if (!pool) {
    report.Add("pool", "no storage pool named {} in this TORMEL Node", Quote(device.Pool));
  } else if (const std::optional<PoolKindRules> rules = PoolKindRulesOf(pool->Kind)) {
    // The rules list the device kinds that such a pool can back. Unit record devices are skipped,
    // as their pool is a problem already.
    if (!device.Kind.IsUnitRecord() && std::ranges::count(rules->Devices, device.Kind) == 0) {
      // The arguments are numbered because the device kind appears twice in the text.
      report.Add("pool", "a {0} pool cannot back a {1} device; {1} needs a directory pool",
                 pool->Kind, device.Kind);
    }
    if (device.Format != kFormatRaw) {
      report.Add("format", "a volume of a {} pool is opened raw", pool->Kind);
    }
  } else if (pool->Kind == kPoolISCSI) {
    ValidateLUN(report, device);
  }
}

void ValidateVolume(const Report& report, const DeviceAssignment& device, const Node* node) {
  // Installation units and tapes may stand without a medium, and unit record devices have none.
  // For every other kind has_medium is true even if the volume is empty, so the missing name
  // reaches CheckFileName.
  const bool may_be_empty =
      IsOneOf(device.Kind, kDeviceInstallationUnit, kDeviceS370Tape) || device.Kind.IsUnitRecord();
  const bool has_medium = !may_be_empty || !device.Volume.empty();
  if (has_medium) CheckFileName(report, "volume", device.Volume);
  // A tape with neither volume nor pool needs no lookup, but one that names only a pool still has
  // that pool checked. A null `node` skips this step alone.
  if (node && (has_medium || !device.Pool.empty())) ValidatePool(report, device, *node);
}

void ValidateDevNo(const Report& report, const std::string& devno,
                   const ArchitectureInfo& architecture, DevNoSet& devnos) {
  // Without channel devices a number is refused and not claimed, so two such devices with the same
  // number give no duplicate problem.
  if (!architecture.ChannelDevices) {
    if (!devno.empty()) {
      report.Add("devno", "a {} device has no channel device number", architecture.Arch);
    }
    return;
  }
  if (!ValidDevNo(devno, architecture)) {
    report.Add("devno", "must be a device number such as {}", architecture.DeviceNumberExample);
  }
  // Called after a malformed number too, since Take is also what records the number for the
  // devices that follow.
  if (!devnos.Take(devno)) report.Add("devno", "duplicate device number {}", Quote(devno));
}

}  // namespace

void ValidateDevices(const Report& definition, const Subject& subject) {
  // Binds by position, so the names must keep the order of Subject's members.
  const auto& [space, architecture, node] = subject;
  IdentifierList ids("id", "device id");
  DevNoSet devnos;
  std::set<uint16_t> boot_indexes;
  for (size_t i = 0; i < space.Devices.size(); ++i) {
    const DeviceAssignment& device = space.Devices[i];
    const Report report = definition.At("devices", i);
    ids.Check(report, device.ID);
    ValidateOffered(report, device.Kind, architecture);
    ValidateByKind(report, device, architecture);
    ValidateOptions(report, device);
    ValidateVolume(report, device, node);
    ValidateDevNo(report, device.DevNo, architecture, devnos);
    // Index 0 is left out, so many devices may have it. insert reports false in `second` for a
    // value already there: of two devices with index 1, the second gets the problem.
    if (device.BootIndex != 0 && !boot_indexes.insert(device.BootIndex).second) {
      report.Add("boot_index", "duplicate boot index {}", device.BootIndex);
    }
    if (IsOneOf(device.Kind, kDeviceVirtioCDROM, kDeviceInstallationUnit) && !device.ReadOnly) {
      report.Add("read_only", "installation media must be read-only");
    }
  }
}

}  // namespace tormel::domain
