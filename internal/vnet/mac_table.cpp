#include "internal/vnet/mac_table.h"

#include "pkg/base/text.h"

namespace tormel::vnet {
namespace {

// A flood of new addresses into a full table must not cost a scan for every frame.
constexpr std::chrono::seconds kSweepInterval{1};

}  // namespace

size_t MacTable::Hash::operator()(const MAC& mac) const {
  return std::hash<std::string_view>()(AsText(mac.bytes));
}

void MacTable::Learn(MAC station, const std::string& port, Clock::time_point now) {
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

const std::string* MacTable::Find(MAC station, Clock::time_point now) const {
  auto known = stations_.find(station);
  return known != stations_.end() && now < known->second.expires ? &known->second.port : nullptr;
}

void MacTable::ForgetPort(const std::string& port) {
  std::erase_if(stations_, [&](const auto& station) { return station.second.port == port; });
  per_port_.erase(port);
}

bool MacTable::HasRoom(const std::string& port) const {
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
