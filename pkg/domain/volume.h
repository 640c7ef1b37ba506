#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"
#include "pkg/base/text_enum.h"

namespace tormel::domain {

using VolumeFormat = TextEnum<struct VolumeFormatTag>;
inline const VolumeFormat kVolumeECKD{"eckd"};
inline const VolumeFormat kVolumeFBA{"fba"};
inline const VolumeFormat kVolumeRaw{"raw"};
// Found in pools, but not created there.
inline const VolumeFormat kVolumeCCKD{"cckd"};
inline const VolumeFormat kVolumeQCOW2{"qcow2"};
inline const VolumeFormat kVolumeTape{"tape"};
inline const VolumeFormat kVolumeBlank{"blank"};
inline const VolumeFormat kVolumeOther{"other"};

inline constexpr uint64_t kHostBlockBytes = 4096;
inline constexpr uint32_t kMaxCylinders = 1182006;

struct Volume {
  std::string Pool;
  std::string Name;
  std::string Path;
  uint64_t Bytes = 0;
  uint64_t AllocatedBytes = 0;
  uint32_t Cylinders = 0;
  std::string DeviceType;
  VolumeFormat Format;
  bool Aligned = false;              // The size is a whole number of host blocks.
  std::vector<std::string> InUseBy;  // Names of Execution Spaces.

  void Describe(json::Form& form);
  bool operator==(const Volume&) const = default;
};

struct StandardVolume {
  std::string Name;
  uint32_t Cylinders = 0;
  uint64_t Bytes = 0;

  void Describe(json::Form& form);
  bool operator==(const StandardVolume&) const = default;
};

// The usual 3390 models, smallest first.
std::vector<StandardVolume> StandardVolumes();

// Fails with a ValidationError.
Status ValidateVolumeName(std::string_view name);
// Fails with a plain error.
Status ValidateSizedVolume(const VolumeFormat& format, uint64_t bytes);
bool IsTapeName(std::string_view name);

// The header and the tracks of a 3390 image.
uint64_t VolumeGeometryBytes(uint32_t cylinders);
uint64_t AlignToHostBlock(uint64_t bytes);
// The file size of a new ECKD volume.
uint64_t VolumeFileBytes(uint32_t cylinders);
// The inverse of VolumeFileBytes; 0 for a size that no ECKD volume has.
uint32_t CylindersForBytes(uint64_t bytes);

// The name ending of a volume that is created by size; empty for the other formats.
std::string_view SizedSuffix(const VolumeFormat& format);
VolumeFormat SizedFormatOf(std::string_view name);

// The file, beside a compressed volume, in which one Execution Space keeps its changes to it.
std::string S370OverlayName(std::string_view volume, uint16_t execution_space_id);

}  // namespace tormel::domain
