/*
 * Turns trunk lists into ranges and back. ParseTrunks splits the text, reads each item as a VLAN
 * or a range and merges the result; the first bad item ends the parse with its error.
 */
#include "pkg/domain/trunks.h"

#include <algorithm>

#include "pkg/base/text.h"

namespace tormel::domain {
namespace {

Result<uint16_t> ParseVLAN(std::string_view text) {
  // starts_with gives 0 or 1, so exactly one leading plus is skipped.
  const std::optional<uint16_t> vlan = ParseInt<uint16_t>(text.substr(text.starts_with('+')));
  if (!vlan || *vlan == 0 || *vlan > kMaxVLAN) {
    return Errorf("{} is not a VLAN: VLANs run from 1 to {}", Quote(text), kMaxVLAN);
  }
  return *vlan;
}

Result<VLANRange> ParseRange(std::string_view item) {
  const size_t hyphen = item.find('-');
  // Without a hyphen the length is npos and substr yields the whole item.
  const uint16_t first = TRY(ParseVLAN(item.substr(0, hyphen)));
  if (hyphen == item.npos) return VLANRange{first, first};
  const uint16_t last = TRY(ParseVLAN(item.substr(hyphen + 1)));
  if (last < first) {
    return Errorf("{}: a range runs from the lower VLAN to the higher", Quote(item));
  }
  return VLANRange{first, last};
}

std::vector<VLANRange> Merge(std::vector<VLANRange> ranges) {
  std::ranges::sort(ranges, {}, &VLANRange::First);
  std::vector<VLANRange> merged;
  for (const VLANRange& range : ranges) {
    // Needs the sort above. The + 1 joins ranges that merely touch: 5-6 and 7 become 5-7, while
    // 1-100 and 102 stay apart.
    if (merged.empty() || range.First > merged.back().Last + 1) {
      merged.push_back(range);
    } else {
      merged.back().Last = std::max(merged.back().Last, range.Last);
    }
  }
  return merged;
}

}  // namespace

Result<std::vector<VLANRange>> ParseTrunks(std::string_view text) {
  const std::string items = ReplaceAll(ReplaceAll(text, ";", " "), ",", " ");
  std::vector<VLANRange> ranges;
  for (std::string_view item : Split(items, ' ')) {
    if (!item.empty()) ranges.push_back(TRY(ParseRange(item)));
  }
  return Merge(std::move(ranges));
}

std::string FormatTrunks(std::span<const VLANRange> ranges) {
  std::vector<std::string> items;
  for (const auto& [first, last] : ranges) {
    items.push_back(first == last ? std::to_string(first) : fmt::format("{}-{}", first, last));
  }
  return Join(items, ";");
}

}  // namespace tormel::domain
