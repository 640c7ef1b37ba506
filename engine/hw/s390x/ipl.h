#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/hw/s390x/ccw_device.h"

// The IPL parameter block, which tells the IPL firmware where to load from.
namespace tormel::engine::s390x {

inline constexpr size_t kIplbLength = 200;
using IplParameterBlock = std::array<uint8_t, kIplbLength>;

// Code page 037 for the characters of load parameters and device texts; any other reads as a
// blank.
uint8_t ascii_to_ebcdic(char c);

// The kinds of boot device, in the firmware's numbering.
enum class BootDeviceKind : uint8_t {
  kVirtio = 1,
  kVirtioNet = 2,
  kScsi = 3,
  kPassthrough = 4,
  kPlainCcw = 5,
};

// The kind of a boot device, or none for a device the firmware cannot load from.
std::optional<BootDeviceKind> classify_boot_device(const CcwDevice& device);

// The block of a channel-attached boot device: the device's own load parameter unless it is empty
// or all zero bytes, else the machine's. The text is converted to EBCDIC and padded with blanks.
IplParameterBlock ccw_iplb(const Subchannel& sch, std::string_view device_loadparm,
                           std::string_view machine_loadparm);

// The boot device among these: the one with the lowest boot index.
CcwDevice* find_boot_device(std::span<CcwDevice* const> devices);

}  // namespace tormel::engine::s390x
