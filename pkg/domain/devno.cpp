#include "pkg/domain/devno.h"

#include <array>
#include <charconv>

#include "pkg/base/text.h"
#include "pkg/domain/patterns.h"

namespace tormel::domain {
namespace {

constexpr char kDefaultS370ConsoleDevNo[] = "009";

using DevNoFields = std::array<uint32_t, 3>;

std::optional<DevNoFields> ScanFields(std::string_view text) {
  DevNoFields fields;
  const char* next = text.data();
  const char* const end = next + text.size();
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0 && (next == end || *next++ != '.')) return std::nullopt;
    auto [stop, error] = std::from_chars(next, end, fields[i], 16);
    if (error != std::errc()) return std::nullopt;
    next = stop;
  }
  return fields;
}

// The guest sees every device in its default channel subsystem and first subchannel set.
Result<std::string> GuestBusIDs(std::string_view devno, uint32_t count) {
  const std::vector<std::string_view> fields = Split(devno, '.');
  if (fields.size() != 3) return Errorf("device number {}", Quote(devno));
  const std::optional<uint32_t> first = ParseInt<uint32_t>(fields[2], 16);
  if (!first) {
    return Errorf("device number {}: {} is not a hexadecimal number of at most 32 bits",
                  Quote(devno), Quote(fields[2]));
  }
  std::vector<std::string> ids;
  for (uint64_t i = 0; i < count; ++i) ids.push_back(fmt::format("0.0.{:04x}", *first + i));
  return Join(ids, ":");
}

}  // namespace

bool ValidDevNo(std::string_view devno, const ArchitectureInfo& architecture) {
  return Matches(architecture.IsS370() ? Pattern::kS370DevNo : Pattern::kDevNo, devno);
}

std::optional<uint32_t> ParseDevNo(std::string_view devno) {
  const std::optional<DevNoFields> fields = ScanFields(devno);
  if (!fields) return std::nullopt;
  return fields->back();
}

Result<std::string> OffsetDevNo(std::string_view devno, uint32_t offset) {
  const std::optional<DevNoFields> fields = ScanFields(devno);
  if (!fields) return Errorf("device number {} is not three hexadecimal numbers", Quote(devno));
  const auto [subsystem, set, number] = *fields;
  if (uint64_t{number} + offset > kMaxDevNo) {
    return Errorf("device number {} + {} overflows", Quote(devno), offset);
  }
  return fmt::format("{:x}.{:x}.{:04x}", subsystem, set, number + offset);
}

std::vector<std::string> AdapterDevNos(const NetworkAssignment& adapter) {
  std::vector<std::string> devnos;
  for (uint32_t offset = 0; offset < adapter.ChannelCount(); ++offset) {
    Result<std::string> devno = OffsetDevNo(adapter.DevNo, offset);
    if (devno.ok()) devnos.push_back(*devno);
  }
  return devnos;
}

std::string S370ConsoleDevNo(const ExecutionSpace& space) {
  for (const ConsoleDevice& console : space.Consoles) {
    if (console.Kind == kConsole3215 && !console.DevNo.empty()) return console.DevNo;
  }
  return kDefaultS370ConsoleDevNo;
}

Result<std::string> GuestBusID(std::string_view devno) { return GuestBusIDs(devno, 1); }

Result<std::string> OSAChannels(std::string_view devno) {
  return GuestBusIDs(devno, kOSAChannelCount);
}

DevNoSet DevNoSet::OfDevices(const ExecutionSpace& space) {
  DevNoSet set;
  for (const DeviceAssignment& device : space.Devices) set.Take(device.DevNo);
  return set;
}

DevNoSet DevNoSet::OfDevicesAndAdapters(const ExecutionSpace& space) {
  DevNoSet set = OfDevices(space);
  for (const NetworkAssignment& adapter : space.Networks) {
    for (const std::string& devno : AdapterDevNos(adapter)) set.Take(devno);
  }
  return set;
}

bool DevNoSet::Take(std::string_view devno) {
  if (devno.starts_with('0') && Matches(Pattern::kDevNo, devno)) devno.remove_prefix(1);
  return taken_.emplace(devno).second;
}

}  // namespace tormel::domain
