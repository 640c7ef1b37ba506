#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"

namespace tormel::domain {

inline constexpr uint16_t kMaxVLAN = 4094;

struct VLANRange {
  uint16_t First = 0;
  uint16_t Last = 0;  // Included.

  bool operator==(const VLANRange&) const = default;
};

// Reads VLANs and ranges ("10,12-20;30 31") into sorted ranges that neither overlap nor touch.
Result<std::vector<VLANRange>> ParseTrunks(std::string_view text);
// "10;12-20".
std::string FormatTrunks(std::span<const VLANRange> ranges);

}  // namespace tormel::domain
