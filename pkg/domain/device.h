#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/json_fwd.h"
#include "pkg/base/text_enum.h"

namespace tormel::domain {

struct DeviceKind : TextEnum<DeviceKind> {
  using TextEnum::TextEnum;
  bool IsS370() const;
  // Printers, card readers and card punches: they have no volume.
  bool IsUnitRecord() const;
};
inline const DeviceKind kDeviceECKD{"eckd"};
inline const DeviceKind kDeviceFBA{"fba"};
inline const DeviceKind kDeviceVirtioBlk{"virtio-blk"};
inline const DeviceKind kDeviceVirtioSCSI{"virtio-scsi"};
inline const DeviceKind kDeviceVirtioCDROM{"virtio-cdrom"};
inline const DeviceKind kDeviceInstallationUnit{"installation-unit"};
inline const DeviceKind kDeviceS370DASD{"s370-dasd"};
inline const DeviceKind kDeviceS370Tape{"s370-tape"};
inline const DeviceKind kDeviceS370Printer{"s370-printer"};
inline const DeviceKind kDeviceS370Reader{"s370-reader"};
inline const DeviceKind kDeviceS370Punch{"s370-punch"};

using ImageFormat = TextEnum<struct ImageFormatTag>;
inline const ImageFormat kFormatRaw{"raw"};
inline const ImageFormat kFormatQCOW2{"qcow2"};
inline const ImageFormat kFormatCCKD{"cckd"};

// Empty for the engine's default.
using CacheMode = TextEnum<struct CacheModeTag>;
inline const CacheMode kCacheNone{"none"};
inline const CacheMode kCacheWritethrough{"writethrough"};
inline const CacheMode kCacheWriteback{"writeback"};
inline const CacheMode kCacheDirectsync{"directsync"};
inline const CacheMode kCacheUnsafe{"unsafe"};

// One storage or unit-record device of an Execution Space.
struct DeviceAssignment {
  std::string ID;
  std::string Name;
  DeviceKind Kind;
  std::string Pool;
  std::string Volume;  // A file name in a directory pool, "lun<n>" in an iSCSI pool.
  ImageFormat Format;
  bool ReadOnly = false;
  CacheMode Cache;
  std::string DevNo;  // "fe.0.0100", or "190" on a System/370 machine.
  uint32_t Cylinders = 0;
  uint64_t SizeBytes = 0;    // Of a volume to create together with the definition.
  uint32_t CacheTracks = 0;  // 0 for the default.
  uint32_t ReadAhead = 0;    // In tracks; 0 for the default.
  uint16_t BootIndex = 0;    // 0 when the device is not in the boot order.
  std::string Model;         // Of a printer.

  uint32_t EffectiveCacheTracks() const;

  void Describe(json::Form& form);
  bool operator==(const DeviceAssignment&) const = default;
};

}  // namespace tormel::domain
