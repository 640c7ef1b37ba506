#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/text_enum.h"

namespace tormel::domain {

using NetworkScope = TextEnum<struct NetworkScopeTag>;
inline const NetworkScope kScopeExternal{"external"};
inline const NetworkScope kScopeInternal{"internal"};

// Empty behaves as virtio.
using NetworkAdapter = TextEnum<struct NetworkAdapterTag>;
inline const NetworkAdapter kAdapterOSA{"osa"};
inline const NetworkAdapter kAdapterVirtio{"virtio"};

// An OSA adapter occupies this many consecutive device numbers.
inline constexpr uint32_t kOSAChannelCount = 3;

// In the first octet of a MAC address.
inline constexpr uint8_t kMACMulticastBit = 0x01;
inline constexpr uint8_t kMACLocalBit = 0x02;

// A port of the Node that leads into the guest on a NAT network.
struct PortForward {
  std::string Protocol;  // "tcp" or "udp".
  uint16_t HostPort = 0;
  uint16_t GuestPort = 0;
  std::string Name;
  bool AllInterfaces = false;  // Listen on every address of the Node, not only on 127.0.0.1.

  void Describe(json::Form& form);
  bool operator==(const PortForward&) const = default;
};

// One network adapter of an Execution Space.
struct NetworkAssignment {
  std::string ID;
  std::string Name;
  NetworkScope Scope;
  std::string Network;
  std::string DevNo;
  std::string MAC;  // Empty lets the engine choose.
  NetworkAdapter Adapter;
  uint16_t VLAN = 0;  // The access VLAN on a bridge; 0 for none.
  std::string Trunks;
  std::vector<PortForward> Forwards;

  // How many consecutive device numbers the adapter occupies.
  uint32_t ChannelCount() const { return Adapter == kAdapterOSA ? kOSAChannelCount : 1; }

  void Describe(json::Form& form);
  bool operator==(const NetworkAssignment&) const = default;
};

// A unicast, locally administered address.
std::string RandomMAC();

}  // namespace tormel::domain
