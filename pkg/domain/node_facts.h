#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/base/json_fwd.h"
#include "pkg/base/nullable_list.h"
#include "pkg/base/text_enum.h"

namespace tormel::domain {

using ConnectionStatus = TextEnum<struct ConnectionStatusTag>;
inline const ConnectionStatus kConnectionUnknown{"unknown"};
inline const ConnectionStatus kConnectionConnected{"connected"};
inline const ConnectionStatus kConnectionUnreachable{"unreachable"};

inline constexpr std::string_view kCapabilityKVM = "accelerator:kvm";
inline constexpr std::string_view kCapabilityTN3270 = "console:tn3270";

struct BondFacts {
  std::string Mode;
  std::vector<std::string> Members;
  std::string Active;
  int64_t MIIMon = 0;  // 0 when the links are not monitored.
  std::string LACPRate;
  std::string HashPolicy;
  std::string PartnerMAC;
  std::vector<std::string> Aggregating;  // The members in the active aggregator.

  bool LACPPartnered() const { return !PartnerMAC.empty() || !Aggregating.empty(); }
  std::vector<std::string> NotAggregating() const;

  void Describe(json::Form& form);
  bool operator==(const BondFacts&) const = default;
};

struct BridgeFacts {
  bool STP = false;
  bool VLANAware = false;

  void Describe(json::Form& form);
  bool operator==(const BridgeFacts&) const = default;
};

struct HostInterface {
  std::string Name;
  std::string MAC;
  NullableList<std::string> Addresses;  // Each with its prefix length.
  bool Up = false;
  std::string Kind;
  std::string LinkState;
  int64_t SpeedMbps = 0;
  int64_t MTU = 0;
  std::string Master;              // The bridge or bond that the interface belongs to.
  std::vector<std::string> Ports;  // The members of a bridge or bond.
  int64_t GuestPorts = 0;
  std::optional<BondFacts> Bond;
  std::optional<BridgeFacts> Bridge;
  uint16_t VLANID = 0;
  std::string Parent;  // The interface that a VLAN interface sits on.

  void Describe(json::Form& form);
  bool operator==(const HostInterface&) const = default;
};

// What the last probe of a Node found.
struct NodeFacts {
  std::string TormelVersion;
  std::string Architecture;  // Of the host, as its kernel names it: "x86_64".
  uint16_t DetectedCPUs = 0;
  uint64_t DetectedMemoryBytes = 0;
  NullableList<std::string> Capabilities;
  domain::ConnectionStatus ConnectionStatus;
  double RatedMIPSPerVCPU = 0;
  std::string LastSeen;  // RFC 3339.
  std::string LastError;
  NullableList<HostInterface> Interfaces;
  std::string Hostname;  // Fills a Node's empty Host; has no JSON form.

  bool HasCapability(std::string_view capability) const;

  void Describe(json::Form& form);
  bool operator==(const NodeFacts&) const = default;
};

}  // namespace tormel::domain
