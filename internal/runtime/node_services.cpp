#include "internal/runtime/node_services.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>

#include "internal/launcher/launcher.h"
#include "internal/runtime/medium_ipl.h"
#include "internal/runtime/overlays.h"
#include "pkg/base/defer.h"
#include "pkg/base/text.h"
#include "pkg/netaddr/netaddr.h"

namespace tormel::runtime {
namespace {

std::optional<netaddr::IP> IPOf(const sockaddr* address) {
  if (address && address->sa_family == AF_INET) {
    const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    return netaddr::IP::FromV4(std::bit_cast<std::array<uint8_t, sizeof v4>>(v4));
  }
  if (address && address->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return netaddr::IP::FromV6(std::bit_cast<std::array<uint8_t, sizeof v6>>(v6));
  }
  return std::nullopt;
}

int PrefixLength(const netaddr::IP& mask) {
  int bits = 0;
  for (uint8_t byte : mask.bytes()) bits += std::popcount(byte);
  return bits;
}

}  // namespace

Status BasicNodeServices::PrepareS370(const domain::ExecutionSpace& space, const domain::Node& node,
                                      const std::string&) {
  return PrepareS370Overlays(space, node);
}

Status BasicNodeServices::CheckImagesStandAlone(const domain::ExecutionSpace& space,
                                                const domain::Node& node) {
  return runtime::CheckImagesStandAlone(space, node);
}

Result<std::optional<MediumIPL>> BasicNodeServices::PrepareMediumIPL(
    const domain::ExecutionSpace& space, const domain::Node& node, const std::string& directory) {
  return MediumIPLFor(space, node, directory);
}

Status BasicNodeServices::EnsureInternalNetworks(const Context&, const std::string&,
                                                 const domain::ExecutionSpace& space) {
  const std::vector<std::string> networks = launcher::SortedInternalNetworks(space);
  if (networks.empty()) return {};
  return Errorf("internal network {}: this daemon starts no switches", Quote(networks.front()));
}

std::vector<domain::HostInterface> BasicNodeServices::HostInterfaces() {
  std::vector<domain::HostInterface> interfaces;
  ifaddrs* entries = nullptr;
  if (getifaddrs(&entries) != 0) return interfaces;
  Defer release([&] { freeifaddrs(entries); });
  for (const ifaddrs* entry = entries; entry; entry = entry->ifa_next) {
    const auto address = IPOf(entry->ifa_addr), mask = IPOf(entry->ifa_netmask);
    if (!address || !mask || (entry->ifa_flags & IFF_LOOPBACK)) continue;
    auto interface = std::ranges::find(interfaces, entry->ifa_name, &domain::HostInterface::Name);
    if (interface == interfaces.end()) {
      interface = interfaces.insert(interface, {.Name = entry->ifa_name});
    }
    interface->Addresses.push_back(fmt::format("{}/{}", address->String(), PrefixLength(*mask)));
  }
  return interfaces;
}

}  // namespace tormel::runtime
