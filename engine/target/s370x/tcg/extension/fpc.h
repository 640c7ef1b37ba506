#pragma once

#include <cstdint>
#include <optional>

#include "engine/target/s370x/arith/binary_float_context.h"

// The floating-point-control register. Its data-exception code changes only when a program sets it:
// a System/370 data exception has no such code.
namespace tormel::engine::s370x::extension {

inline constexpr unsigned kFpcMaskShift = 24;
inline constexpr unsigned kFpcFlagShift = 16;
inline constexpr uint32_t kFpcFlags = 0x00FC0000;
inline constexpr uint32_t kFpcReserved = 0x03030088;
inline constexpr uint32_t kFpcBinaryRounding = 0x00000007;

// Nothing for the values that name no mode; the register never holds one of them.
constexpr std::optional<bfp::Rounding> rounding_of_fpc(uint32_t mode) {
  switch (mode) {
    case 0:
      return bfp::Rounding::kNearestEven;
    case 1:
      return bfp::Rounding::kTowardZero;
    case 2:
      return bfp::Rounding::kTowardPlus;
    case 3:
      return bfp::Rounding::kTowardMinus;
    case 7:
      return bfp::Rounding::kToOdd;
    default:
      return std::nullopt;
  }
}

}  // namespace tormel::engine::s370x::extension
