#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pkg/domain/node_facts.h"

// The host's network interfaces as a Node describes them. Nothing here fails: what cannot be read
// is left out.
namespace tormel::runtime {

// A file's content without blanks at either end; empty when it cannot be read.
using FileReader = std::function<std::string(const std::string& path)>;
std::string ReadTrimmed(const std::string& path);

// In the kernel's order, without loopback interfaces and taps; each tap counts towards the
// `GuestPorts` of its bridge or bond.
std::vector<domain::HostInterface> ReadHostInterfaces();

// Kind, link state, speed, MTU (when still 0), master and the bridge, bond and VLAN facts of the
// interface whose directory is `<base>/<interface.Name>`.
void DescribeFromSysfs(const std::string& base, domain::HostInterface& interface,
                       const FileReader& read = ReadTrimmed);

// `directory` is the bond's; its members' directories lie beside it.
domain::BondFacts BondFactsOf(const std::string& directory, const FileReader& read = ReadTrimmed);

// By interface index, from one netlink dump of the links.
std::map<int32_t, uint16_t> VLANIDs();
// The VLAN id in the value of an IFLA_LINKINFO attribute, when it describes a VLAN.
std::optional<uint16_t> VLANFromLinkInfo(std::span<const uint8_t> info);

}  // namespace tormel::runtime
