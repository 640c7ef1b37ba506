#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "internal/vnet/mac_table.h"
#include "pkg/base/json_fwd.h"
#include "pkg/base/result.h"

namespace tormel::vnet {

inline constexpr size_t kEthernetHeaderSize = 14;
inline constexpr int kMinMTU = 1280;
inline constexpr int kMaxMTU = 9000;

inline constexpr ErrorClass ErrRunt{"frame shorter than an Ethernet header"};
inline constexpr ErrorClass ErrOversize{"frame exceeds the configured MTU"};
inline constexpr ErrorClass ErrUnknownPort{"frame from an address that is not an attached port"};

using Frame = std::span<const uint8_t>;

struct PortCounters {
  uint64_t FramesIn = 0;
  uint64_t FramesOut = 0;  // Counted before the send,
  uint64_t BytesIn = 0;
  uint64_t BytesOut = 0;  // and this after it.
  uint64_t DroppedRunt = 0;
  uint64_t DroppedMTU = 0;
  uint64_t DroppedNoPeer = 0;
  uint64_t SendErrors = 0;

  void Describe(json::Form& form);
  bool operator==(const PortCounters&) const = default;
};

struct Port {
  std::string ExecutionSpaceID;
  std::string Addr;  // The path of the engine's datagram socket, which identifies the port.
  PortCounters Counters;

  void Describe(json::Form& form);
};

struct SwitchTotals {
  uint64_t flooded = 0;
  uint64_t unicast = 0;
  uint64_t rejected = 0;
};

// A learning Ethernet switch. It decides where frames go and keeps count; the caller does the
// sending. Safe to use from any thread.
class Switch {
 public:
  // Replaces a port at the same address, starting its counters again; what it learned stays.
  void Attach(const std::string& execution_space_id, const std::string& addr);
  void Detach(const std::string& addr);
  std::vector<Port> Ports() const;
  SwitchTotals totals() const;

  // The addresses to send the frame to, possibly none; or one of the three errors above.
  Result<std::vector<std::string>> Forward(std::string_view from, Frame frame);

  void NoteSendError(std::string_view addr);
  void NoteBytesOut(std::string_view addr, size_t count);

 private:
  friend Result<std::unique_ptr<Switch>> NewSwitch(int64_t mtu);

  explicit Switch(size_t mtu) : mtu_(mtu) {}
  Port* FindPort(std::string_view addr);
  std::vector<std::string> Flood(Port& sender);

  const size_t mtu_;
  mutable std::mutex mu_;
  std::map<std::string, Port, std::less<>> ports_;
  MacTable learned_;  // Names attached ports only.
  SwitchTotals totals_;
};

Result<std::unique_ptr<Switch>> NewSwitch(int64_t mtu);

}  // namespace tormel::vnet
