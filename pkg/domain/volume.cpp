/*
 * Holds the size arithmetic and the naming rules for volumes. A cylinder count becomes a file size
 * by adding the image header and rounding up to a host block, and CylindersForBytes undoes this
 * while turning down sizes that do not fit. Volumes created by size instead are bounded by format
 * and recognised by their name ending. The functions share no state beyond the constants.
 */
#include "pkg/domain/volume.h"

#include <utility>

#include "pkg/base/json_form.h"
#include "pkg/base/text.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/patterns.h"
#include "pkg/domain/problems.h"

namespace tormel::domain {
namespace {

constexpr uint64_t kImageHeaderBytes = 512;
constexpr uint64_t kImageCylinderBytes = 852480;
// The data a cylinder can hold, 849960 bytes, is less than the 852480 it takes up in an image.
// This one is for the advertised capacity, never for file sizes.
constexpr uint64_t kCylinderCapacityBytes = 15 * 56664;

constexpr uint64_t kMinVolumeBytes = kMiB;
// The largest whole number of host blocks below 2 TiB, 2199023251456 bytes.
constexpr uint64_t kMaxFBAVolumeBytes = 2 * kTiB - kHostBlockBytes;
constexpr uint64_t kMaxVolumeBytes = 64 * kTiB;

}  // namespace

void Volume::Describe(json::Form& form) {
  form.Field("pool", Pool);
  form.Field("name", Name);
  form.Field("path", Path);
  form.Field("bytes", Bytes);
  form.Field("allocated_bytes", AllocatedBytes);
  form.OmitEmpty("cylinders", Cylinders);
  form.OmitEmpty("device_type", DeviceType);
  form.Field("format", Format);
  form.Field("aligned", Aligned);
  form.OmitEmpty("in_use_by", InUseBy);
}

void StandardVolume::Describe(json::Form& form) {
  form.Field("name", Name);
  form.Field("cylinders", Cylinders);
  form.Field("bytes", Bytes);
}

std::vector<StandardVolume> StandardVolumes() {
  auto model = [](const char* name, uint32_t cylinders) {
    // The 64-bit constant widens the product, which passes 32 bits for the larger models: 65520
    // cylinders give 55689379200 bytes.
    return StandardVolume{name, cylinders, cylinders * kCylinderCapacityBytes};
  };
  return {model("3390-1", 1113), model("3390-3", 3339), model("3390-9", 10017),
          model("3390-27", 32760), model("3390-54", 65520)};
}

Status ValidateVolumeName(std::string_view name) {
  ValidationError problems;
  if (!Matches(Pattern::kVolumeName, name)) {
    problems.Add("name",
                 "must be 1-64 characters of letters, digits, dot, underscore or hyphen, and must "
                 "not start with a dot");
  }
  return problems.OrNil();
}

Status ValidateSizedVolume(const VolumeFormat& format, uint64_t bytes) {
  const uint64_t limit = format == kVolumeFBA ? kMaxFBAVolumeBytes : kMaxVolumeBytes;
  // The bounds come before the block test, so a size that breaks both rules is reported for its
  // bound.
  if (bytes < kMinVolumeBytes) return Errorf("a volume needs at least {} bytes", kMinVolumeBytes);
  if (bytes > limit) return Errorf("a {} volume holds at most {} bytes", format, limit);
  if (bytes % kHostBlockBytes != 0) {
    return Errorf("a volume must be a whole number of {}-byte host blocks", kHostBlockBytes);
  }
  return {};
}

bool IsTapeName(std::string_view name) {
  const std::string lower = ToLower(name);
  return lower.ends_with(".aws") || lower.ends_with(".het");
}

uint64_t VolumeGeometryBytes(uint32_t cylinders) {
  return kImageHeaderBytes + cylinders * kImageCylinderBytes;
}

uint64_t AlignToHostBlock(uint64_t bytes) {
  // Rounds up, and leaves a whole number of blocks as it is: 852992 becomes 209 blocks, 856064
  // bytes.
  return (bytes + kHostBlockBytes - 1) / kHostBlockBytes * kHostBlockBytes;
}

uint64_t VolumeFileBytes(uint32_t cylinders) {
  return AlignToHostBlock(VolumeGeometryBytes(cylinders));
}

uint32_t CylindersForBytes(uint64_t bytes) {
  // The subtraction below is unsigned and would wrap for a file shorter than the header.
  if (bytes < kImageHeaderBytes) return 0;
  const uint64_t cylinders = (bytes - kImageHeaderBytes) / kImageCylinderBytes;
  const uint64_t padding = (bytes - kImageHeaderBytes) % kImageCylinderBytes;
  // Rounding adds less than one block, so a larger remainder means another kind of file. For
  // 856064 bytes the remainder is 3072 and the result 1; for 857088 it is 4096 and the result 0.
  // The range test keeps a huge count from being cut down to a plausible 32-bit one.
  return padding < kHostBlockBytes && std::in_range<uint32_t>(cylinders) ? cylinders : 0;
}

std::string_view SizedSuffix(const VolumeFormat& format) {
  if (format == kVolumeFBA) return ".fba";
  if (format == kVolumeRaw) return ".raw";
  return "";
}

VolumeFormat SizedFormatOf(std::string_view name) {
  // Only formats with a suffix may be listed: the empty suffix of the others would match every
  // name. The comparison is case-sensitive, unlike the one for tapes.
  for (const VolumeFormat& format : {kVolumeFBA, kVolumeRaw}) {
    if (name.ends_with(SizedSuffix(format))) return format;
  }
  return {};
}

std::string S370OverlayName(std::string_view volume, uint16_t execution_space_id) {
  return fmt::format("{}.es{}.qcow2", volume, execution_space_id);
}

}  // namespace tormel::domain
