#include "pkg/domain/device.h"

#include "pkg/base/json_form.h"

namespace tormel::domain {

bool DeviceKind::IsS370() const {
  return *this == kDeviceS370DASD || *this == kDeviceS370Tape || IsUnitRecord();
}

bool DeviceKind::IsUnitRecord() const {
  return *this == kDeviceS370Printer || *this == kDeviceS370Reader || *this == kDeviceS370Punch;
}

uint32_t DeviceAssignment::EffectiveCacheTracks() const {
  constexpr uint32_t kDefaultCacheTracks = 64;
  return CacheTracks != 0 ? CacheTracks : kDefaultCacheTracks;
}

void DeviceAssignment::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("name", Name);
  form.Field("kind", Kind);
  form.Field("pool", Pool);
  form.Field("volume", Volume);
  form.Field("format", Format);
  form.OmitEmpty("read_only", ReadOnly);
  form.OmitEmpty("cache", Cache);
  form.Field("devno", DevNo);
  form.OmitEmpty("cylinders", Cylinders);
  form.OmitEmpty("size_bytes", SizeBytes);
  form.OmitEmpty("cache_tracks", CacheTracks);
  form.OmitEmpty("read_ahead", ReadAhead);
  form.OmitEmpty("boot_index", BootIndex);
  form.OmitEmpty("model", Model);
}

}  // namespace tormel::domain
