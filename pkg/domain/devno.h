#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/result.h"
#include "pkg/domain/architecture.h"

// Device numbers. That of a z/Architecture machine is a channel-subsystem id, a subchannel set
// and the number proper ("fe.0.0100"); that of a System/370 machine is three digits ("190").
namespace tormel::domain {

inline constexpr uint32_t kMaxDevNo = 0xffff;

bool ValidDevNo(std::string_view devno, const ArchitectureInfo& architecture);

// The number proper of a z/Architecture device number. Lenient: either case, any number of
// digits, and anything may follow.
std::optional<uint32_t> ParseDevNo(std::string_view devno);

// The device number `offset` places further, in lower case.
Result<std::string> OffsetDevNo(std::string_view devno, uint32_t offset);

// The numbers that the adapter occupies, as far as they exist.
std::vector<std::string> AdapterDevNos(const NetworkAssignment& adapter);

// Where the operator's console of a System/370 machine sits.
std::string S370ConsoleDevNo(const ExecutionSpace& space);

// The name by which a Linux guest knows the device: "0.0.0100".
Result<std::string> GuestBusID(std::string_view devno);
// The guest's names of the channels of an OSA adapter: "0.0.0600:0.0.0601:0.0.0602".
Result<std::string> OSAChannels(std::string_view devno);

// The device numbers that are taken. OffsetDevNo writes "0a.0.0100" as "a.0.0100"; here the two
// are one number.
class DevNoSet {
 public:
  static DevNoSet OfDevices(const ExecutionSpace& space);
  static DevNoSet OfDevicesAndAdapters(const ExecutionSpace& space);

  // False when the number was already taken.
  bool Take(std::string_view devno);

 private:
  std::set<std::string> taken_;
};

}  // namespace tormel::domain
