#include "internal/vnet/switch.h"

#include <algorithm>

#include "pkg/base/json_form.h"

namespace tormel::vnet {
namespace {

constexpr size_t kDestinationOffset = 0;
constexpr size_t kSourceOffset = 6;

MAC AddressAt(Frame frame, size_t offset) {
  MAC mac;
  std::copy_n(frame.begin() + offset, mac.bytes.size(), mac.bytes.begin());
  return mac;
}

}  // namespace

void PortCounters::Describe(json::Form& form) {
  form.Field("frames_in", FramesIn);
  form.Field("frames_out", FramesOut);
  form.Field("bytes_in", BytesIn);
  form.Field("bytes_out", BytesOut);
  form.Field("dropped_runt", DroppedRunt);
  form.Field("dropped_oversize", DroppedMTU);
  form.Field("dropped_no_peer", DroppedNoPeer);
  form.Field("send_errors", SendErrors);
}

void Port::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("addr", Addr);
  form.Field("counters", Counters);
}

Result<std::unique_ptr<Switch>> NewSwitch(int64_t mtu) {
  if (mtu < kMinMTU || mtu > kMaxMTU) {
    return Errorf("MTU {} is outside the supported range {}-{}", mtu, kMinMTU, kMaxMTU);
  }
  return std::unique_ptr<Switch>(new Switch(mtu));
}

void Switch::Attach(const std::string& execution_space_id, const std::string& addr) {
  std::lock_guard lock(mu_);
  auto [found, added] = ports_.try_emplace(addr);
  // Attached again: what was learned of it still names it.
  const PortID id = added ? ++last_id_ : found->second.ID;
  found->second = Port{execution_space_id, addr, {}, id};
  if (added) {
    by_id_.emplace(id, &found->second);
    generation_.fetch_add(1, std::memory_order_release);
  }
}

void Switch::Detach(const std::string& addr) {
  std::lock_guard lock(mu_);
  auto found = ports_.find(addr);
  if (found == ports_.end()) return;
  learned_.ForgetPort(found->second.ID);
  by_id_.erase(found->second.ID);
  ports_.erase(found);
  generation_.fetch_add(1, std::memory_order_release);
}

std::vector<Port> Switch::Ports() const {
  std::lock_guard lock(mu_);
  std::vector<Port> ports;
  for (const auto& [addr, port] : ports_) ports.push_back(port);
  return ports;
}

SwitchTotals Switch::totals() const {
  std::lock_guard lock(mu_);
  return totals_;
}

std::optional<std::string> Switch::AddrOf(PortID id) const {
  std::lock_guard lock(mu_);
  auto found = by_id_.find(id);
  if (found == by_id_.end()) return std::nullopt;
  return found->second->Addr;
}

Result<std::vector<std::string>> Switch::Forward(std::string_view from, Frame frame) {
  std::vector<Verdict> verdicts;
  std::vector<Route> routes;
  const Arrival arrival{from, frame};
  ForwardBatch({&arrival, 1}, verdicts, routes);
  switch (verdicts.front()) {
    case Verdict::kAccepted:
      break;
    case Verdict::kRunt:
      return ErrRunt;
    case Verdict::kOversize:
      return ErrOversize;
    case Verdict::kUnknownPort:
      return ErrUnknownPort;
  }
  // A port detached since the decision is no longer a destination.
  std::lock_guard lock(mu_);
  std::vector<std::string> addrs;
  for (const Route& route : routes) {
    if (auto found = by_id_.find(route.to); found != by_id_.end())
      addrs.push_back(found->second->Addr);
  }
  return addrs;
}

void Switch::ForwardBatch(std::span<const Arrival> arrivals, std::vector<Verdict>& verdicts,
                          std::vector<Route>& routes) {
  verdicts.clear();
  routes.clear();
  const auto now = MacTable::Clock::now();
  std::lock_guard lock(mu_);
  // A batch usually comes from one or two senders: the last one found is looked at first.
  Port* sender = nullptr;
  Decision last;
  for (uint32_t i = 0; i < arrivals.size(); ++i) {
    const Arrival& arrival = arrivals[i];
    if (!sender || sender->Addr != arrival.from) sender = FindPort(arrival.from);
    if (!sender) {
      ++totals_.rejected;
      verdicts.push_back(Verdict::kUnknownPort);
      continue;
    }
    verdicts.push_back(Decide(*sender, arrival.frame, i, now, last, routes));
  }
}

Verdict Switch::Decide(Port& sender, Frame frame, uint32_t arrival, MacTable::Clock::time_point now,
                       Decision& last, std::vector<Route>& routes) {
  if (frame.size() < kEthernetHeaderSize) {
    ++sender.Counters.DroppedRunt;
    return Verdict::kRunt;
  }
  if (frame.size() > mtu_ + kEthernetHeaderSize) {
    ++sender.Counters.DroppedMTU;
    return Verdict::kOversize;
  }
  ++sender.Counters.FramesIn;
  sender.Counters.BytesIn += frame.size();

  // A frame between the same stations as the one before, from the same port, learns nothing new
  // at the same moment, so it goes where that one went.
  Decision decision{.sender = sender.ID};
  std::copy_n(frame.begin(), decision.addresses.size(), decision.addresses.begin());
  if (last.sender != decision.sender || last.addresses != decision.addresses) {
    const MAC source = AddressAt(frame, kSourceOffset);
    if (!source.IsGroup()) learned_.Learn(source, sender.ID, now);
    // Group addresses are never learned, so they flood like unknown stations.
    const PortID* to = learned_.Find(AddressAt(frame, kDestinationOffset), now);
    decision.to = to ? std::optional(*to) : std::nullopt;
    last = decision;
  }
  if (!last.to) {
    Flood(sender, arrival, routes);
  } else if (*last.to != sender.ID) {
    ++totals_.unicast;
    ++by_id_.at(*last.to)->Counters.FramesOut;
    routes.push_back({*last.to, arrival});
  }
  return Verdict::kAccepted;
}

void Switch::NoteDeliveries(std::span<const Delivery> deliveries) {
  std::lock_guard lock(mu_);
  for (const Delivery& delivery : deliveries) {
    auto found = by_id_.find(delivery.to);
    if (found == by_id_.end()) continue;
    found->second->Counters.BytesOut += delivery.bytes;
    found->second->Counters.SendErrors += delivery.failures;
  }
}

Port* Switch::FindPort(std::string_view addr) {
  auto found = ports_.find(addr);
  return found == ports_.end() ? nullptr : &found->second;
}

void Switch::Flood(Port& sender, uint32_t arrival, std::vector<Route>& routes) {
  ++totals_.flooded;
  bool reached = false;
  for (auto& [addr, port] : ports_) {
    if (&port == &sender) continue;
    ++port.Counters.FramesOut;
    routes.push_back({port.ID, arrival});
    reached = true;
  }
  if (!reached) ++sender.Counters.DroppedNoPeer;
}

}  // namespace tormel::vnet
