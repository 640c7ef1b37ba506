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
  ports_[addr] = Port{execution_space_id, addr};
}

void Switch::Detach(const std::string& addr) {
  std::lock_guard lock(mu_);
  ports_.erase(addr);
  learned_.ForgetPort(addr);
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

Result<std::vector<std::string>> Switch::Forward(std::string_view from, Frame frame) {
  std::lock_guard lock(mu_);
  Port* sender = FindPort(from);
  if (!sender) {
    ++totals_.rejected;
    return ErrUnknownPort;
  }
  if (frame.size() < kEthernetHeaderSize) {
    ++sender->Counters.DroppedRunt;
    return ErrRunt;
  }
  if (frame.size() > mtu_ + kEthernetHeaderSize) {
    ++sender->Counters.DroppedMTU;
    return ErrOversize;
  }
  ++sender->Counters.FramesIn;
  sender->Counters.BytesIn += frame.size();

  const auto now = MacTable::Clock::now();
  const MAC source = AddressAt(frame, kSourceOffset);
  if (!source.IsGroup()) learned_.Learn(source, sender->Addr, now);

  // Group addresses are never learned, so they flood like unknown stations.
  const std::string* addr = learned_.Find(AddressAt(frame, kDestinationOffset), now);
  if (!addr) return Flood(*sender);
  if (*addr == sender->Addr) return std::vector<std::string>();
  ++totals_.unicast;
  ++FindPort(*addr)->Counters.FramesOut;
  return std::vector<std::string>(1, *addr);
}

void Switch::NoteSendError(std::string_view addr) {
  std::lock_guard lock(mu_);
  if (Port* port = FindPort(addr)) ++port->Counters.SendErrors;
}

void Switch::NoteBytesOut(std::string_view addr, size_t count) {
  std::lock_guard lock(mu_);
  if (Port* port = FindPort(addr)) port->Counters.BytesOut += count;
}

Port* Switch::FindPort(std::string_view addr) {
  auto found = ports_.find(addr);
  return found == ports_.end() ? nullptr : &found->second;
}

std::vector<std::string> Switch::Flood(Port& sender) {
  ++totals_.flooded;
  std::vector<std::string> destinations;
  for (auto& [addr, port] : ports_) {
    if (&port == &sender) continue;
    ++port.Counters.FramesOut;
    destinations.push_back(addr);
  }
  if (destinations.empty()) ++sender.Counters.DroppedNoPeer;
  return destinations;
}

}  // namespace tormel::vnet
