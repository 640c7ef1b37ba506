#include "internal/vnet/mac_table.h"

#include <cstdint>

namespace tormel::vnet {
namespace {

// A flood of new addresses into a full table must not cost a scan for every frame.
constexpr std::chrono::seconds kSweepInterval{1};

}  // namespace

size_t MacTable::Hash::operator()(const MAC& mac) const {
  // Stations differ mostly in their last bytes; spreading those is all a hash of six bytes needs.
  uint64_t value = 0;
  for (uint8_t byte : mac.bytes) value = value << 8 | byte;
  return value * 0x9e3779b97f4a7c15u >> 16;
}

void MacTable::Learn(MAC station, PortID port, Clock::time_point now) {
  if (auto known = stations_.find(station); known != stations_.end()) {
    if (known->second.port == port) {
      known->second.expires = now + kAgeingTime;
      return;
    }
    Erase(known);
  }
  if (!HasRoom(port) && now >= next_sweep_) DropExpired(now);
  if (!HasRoom(port)) return;
  stations_.emplace(station, Entry{port, now + kAgeingTime});
  ++per_port_[port];
}

const PortID* MacTable::Find(MAC station, Clock::time_point now) const {
  auto known = stations_.find(station);
  return known != stations_.end() && now < known->second.expires ? &known->second.port : nullptr;
}

void MacTable::ForgetPort(PortID port) {
  std::erase_if(stations_, [&](const auto& station) { return station.second.port == port; });
  per_port_.erase(port);
}

bool MacTable::HasRoom(PortID port) const {
  auto count = per_port_.find(port);
  return stations_.size() < kMaxTotal && (count == per_port_.end() || count->second < kMaxPerPort);
}

void MacTable::DropExpired(Clock::time_point now) {
  for (auto station = stations_.begin(); station != stations_.end();) {
    station = now >= station->second.expires ? Erase(station) : std::next(station);
  }
  next_sweep_ = now + kSweepInterval;
}

MacTable::Stations::iterator MacTable::Erase(Stations::iterator station) {
  --per_port_[station->second.port];
  return stations_.erase(station);
}

}  // namespace tormel::vnet
