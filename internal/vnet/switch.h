#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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
  PortID ID = 0;  // Kept while the port stays attached, also when it is attached again.

  void Describe(json::Form& form);
};

struct SwitchTotals {
  uint64_t flooded = 0;
  uint64_t unicast = 0;
  uint64_t rejected = 0;
};

// A frame as it came in, from the path its sender's socket is bound to.
struct Arrival {
  std::string_view from;
  Frame frame;
};

// What became of an arrival.
enum class Verdict : uint8_t { kAccepted, kRunt, kOversize, kUnknownPort };

// One copy of an accepted frame to send.
struct Route {
  PortID to;
  uint32_t arrival;  // Its index in the batch.

  bool operator<(const Route& other) const {
    return to != other.to ? to < other.to : arrival < other.arrival;
  }
};

// What the sending of a batch did at one port.
struct Delivery {
  PortID to;
  uint64_t bytes = 0;
  uint64_t failures = 0;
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

  // Decides for a whole batch at once, in order: a verdict for each arrival, and the routes of the
  // accepted ones appended in the order of their arrivals.
  void ForwardBatch(std::span<const Arrival> arrivals, std::vector<Verdict>& verdicts,
                    std::vector<Route>& routes);
  // Counts what was sent; ports detached meanwhile are passed over.
  void NoteDeliveries(std::span<const Delivery> deliveries);

  // The address of an attached port.
  std::optional<std::string> AddrOf(PortID id) const;
  // Changes whenever a port is attached or detached, so that holders of port IDs know when to look
  // again which are still attached.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  friend Result<std::unique_ptr<Switch>> NewSwitch(int64_t mtu);

  explicit Switch(size_t mtu) : mtu_(mtu) {}
  // Where the frames of one sender between two stations go; 0 names no port.
  struct Decision {
    PortID sender = 0;
    std::array<uint8_t, 12> addresses{};  // The destination's and the source's.
    std::optional<PortID> to;             // None floods.
  };

  Port* FindPort(std::string_view addr);
  Verdict Decide(Port& sender, Frame frame, uint32_t arrival, MacTable::Clock::time_point now,
                 Decision& last, std::vector<Route>& routes);
  void Flood(Port& sender, uint32_t arrival, std::vector<Route>& routes);

  const size_t mtu_;
  mutable std::mutex mu_;
  std::map<std::string, Port, std::less<>> ports_;
  std::unordered_map<PortID, Port*> by_id_;
  MacTable learned_;  // Names attached ports only.
  SwitchTotals totals_;
  PortID last_id_ = 0;
  std::atomic<uint64_t> generation_ = 0;
};

Result<std::unique_ptr<Switch>> NewSwitch(int64_t mtu);

}  // namespace tormel::vnet
