#pragma once

#include <cstdint>

namespace tormel::engine::s370x {

// Unit status.
inline constexpr uint8_t kAttention = 0x80;
inline constexpr uint8_t kStatusModifier = 0x40;
inline constexpr uint8_t kBusy = 0x10;
inline constexpr uint8_t kChannelEnd = 0x08;
inline constexpr uint8_t kDeviceEnd = 0x04;
inline constexpr uint8_t kUnitCheck = 0x02;
inline constexpr uint8_t kUnitException = 0x01;

// Channel status.
inline constexpr uint8_t kProgramControlledInterruption = 0x80;
inline constexpr uint8_t kIncorrectLength = 0x40;
inline constexpr uint8_t kProgramCheck = 0x20;
inline constexpr uint8_t kProtectionCheck = 0x10;

// A device answers a CCW with a unit status, to which the channel adds channel end; or with one of
// these.
inline constexpr int kPending = 0x100;      // the device will call `complete`
inline constexpr int kExactStatus = 0x200;  // ORed with a status: add no channel end

// The channel status word.
struct Csw {
  uint8_t key = 0;
  uint32_t ccw_address = 0;  // of the last CCW used, plus 8
  uint8_t unit_status = 0;
  uint8_t channel_status = 0;
  uint16_t residual = 0;

  constexpr uint64_t word() const {
    return uint64_t{key} << 60 | uint64_t{ccw_address & 0xFFFFFF} << 32 |
           uint64_t{unit_status} << 24 | uint64_t{channel_status} << 16 | residual;
  }

  bool operator==(const Csw&) const = default;
};

}  // namespace tormel::engine::s370x
