#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/json_fwd.h"
#include "pkg/base/text_enum.h"

namespace tormel::domain {

using ExternalNetworkKind = TextEnum<struct ExternalNetworkKindTag>;
inline const ExternalNetworkKind kNetworkUser{"user"};  // NAT through the host's routing.
inline const ExternalNetworkKind kNetworkBridge{"bridge"};

// A way out of the Node.
struct ExternalNetwork {
  std::string ID;
  std::string UUID;
  std::string Name;
  std::string Description;
  ExternalNetworkKind Kind;
  std::string Bridge;
  std::string HostInterface;

  void Describe(json::Form& form);
  bool operator==(const ExternalNetwork&) const = default;
};

// An Ethernet segment among the Execution Spaces of one Node.
struct InternalNetwork {
  std::string ID;
  std::string UUID;
  std::string Name;
  std::string Description;
  uint16_t Segment = 0;
  uint16_t MTU = 0;  // 0 for the default.

  void Describe(json::Form& form);
  bool operator==(const InternalNetwork&) const = default;
};

}  // namespace tormel::domain
