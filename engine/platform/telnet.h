#pragma once

#include <cstdint>

// Telnet's command and option codes (RFC 854, 856, 885 and 1091), as far as TN3270 uses them.
namespace tormel::engine::telnet {

inline constexpr uint8_t kEndOfRecord = 239;
inline constexpr uint8_t kSubnegotiationEnd = 240;
inline constexpr uint8_t kSubnegotiation = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kIac = 255;

inline constexpr uint8_t kOptionBinary = 0;
inline constexpr uint8_t kOptionTerminalType = 24;
inline constexpr uint8_t kOptionEndOfRecord = 25;

inline constexpr uint8_t kTerminalTypeIs = 0;
inline constexpr uint8_t kTerminalTypeSend = 1;

}  // namespace tormel::engine::telnet
