#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <unordered_map>

namespace tormel::vnet {

// Names an attached port for as long as it stays attached; never reused.
using PortID = uint64_t;

struct MAC {
  // Multicast or broadcast.
  bool IsGroup() const { return bytes[0] & 0x01; }
  bool operator==(const MAC&) const = default;

  std::array<uint8_t, 6> bytes;
};

// Which port each station was last heard on. Guests choose their source addresses, so the table is
// bounded and forgets idle stations; one that it has no room for is still reached by flooding.
// Not thread-safe.
class MacTable {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr size_t kMaxPerPort = 1024;
  static constexpr size_t kMaxTotal = 32 * kMaxPerPort;
  static constexpr std::chrono::seconds kAgeingTime{300};

  void Learn(MAC station, PortID port, Clock::time_point now);
  // Null for an unknown station; valid until the table changes.
  const PortID* Find(MAC station, Clock::time_point now) const;
  void ForgetPort(PortID port);
  size_t size() const { return stations_.size(); }

 private:
  struct Entry {
    PortID port;
    Clock::time_point expires;
  };
  struct Hash {
    size_t operator()(const MAC& mac) const;
  };
  using Stations = std::unordered_map<MAC, Entry, Hash>;

  bool HasRoom(PortID port) const;
  void DropExpired(Clock::time_point now);
  Stations::iterator Erase(Stations::iterator station);

  Stations stations_;
  std::unordered_map<PortID, size_t> per_port_;
  Clock::time_point next_sweep_;
};

}  // namespace tormel::vnet
