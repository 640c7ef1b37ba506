#include "pkg/domain/adapter.h"

#include <array>

#include "pkg/base/json_form.h"
#include "pkg/base/random.h"

namespace tormel::domain {

void PortForward::Describe(json::Form& form) {
  form.Field("protocol", Protocol);
  form.Field("host_port", HostPort);
  form.Field("guest_port", GuestPort);
  form.OmitEmpty("name", Name);
  form.OmitEmpty("all_interfaces", AllInterfaces);
}

void NetworkAssignment::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("name", Name);
  form.Field("scope", Scope);
  form.Field("network", Network);
  form.Field("devno", DevNo);
  form.OmitEmpty("mac", MAC);
  form.OmitEmpty("adapter", Adapter);
  form.OmitEmpty("vlan", VLAN);
  form.OmitEmpty("trunks", Trunks);
  form.OmitEmpty("forwards", Forwards);
}

std::string RandomMAC() {
  std::array<uint8_t, 6> octets;
  FillRandom(octets);
  octets[0] = (octets[0] & ~kMACMulticastBit) | kMACLocalBit;
  return fmt::format("{:02x}", fmt::join(octets, ":"));
}

}  // namespace tormel::domain
