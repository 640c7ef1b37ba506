/*
 * Holds the JSON forms of what a probe found on a host, along with two small queries over it.
 * NodeFacts describes its interfaces, which in turn describe their bond and bridge parts.
 * Node::Describe runs these forms on a copy, so input is checked against the same keys and then
 * discarded.
 */
#include "pkg/domain/node_facts.h"

#include <algorithm>

#include "pkg/base/json_form.h"

namespace tormel::domain {

// Keeps the order of Members and removes each name found in Aggregating: c, b, a without b gives
// c, a. With nothing aggregating, the result is the whole member list.
std::vector<std::string> BondFacts::NotAggregating() const {
  std::vector<std::string> idle = Members;
  for (const std::string& member : Aggregating) std::erase(idle, member);
  return idle;
}

void BondFacts::Describe(json::Form& form) {
  form.Field("mode", Mode);
  form.OmitEmpty("members", Members);
  form.OmitEmpty("active", Active);
  // Written even at 0, so a reader can see that monitoring is off.
  form.Field("miimon", MIIMon);
  form.OmitEmpty("lacp_rate", LACPRate);
  form.OmitEmpty("hash_policy", HashPolicy);
  form.OmitEmpty("partner_mac", PartnerMAC);
  form.OmitEmpty("aggregating", Aggregating);
}

void BridgeFacts::Describe(json::Form& form) {
  form.Field("stp", STP);
  form.Field("vlan_aware", VLANAware);
}

void HostInterface::Describe(json::Form& form) {
  form.Field("name", Name);
  form.OmitEmpty("mac", MAC);
  form.Field("addresses", Addresses);
  form.Field("up", Up);
  form.OmitEmpty("kind", Kind);
  form.OmitEmpty("link_state", LinkState);
  form.OmitEmpty("speed_mbps", SpeedMbps);
  form.OmitEmpty("mtu", MTU);
  form.OmitEmpty("master", Master);
  form.OmitEmpty("ports", Ports);
  form.OmitEmpty("guest_ports", GuestPorts);
  form.OmitEmpty("bond", Bond);
  form.OmitEmpty("bridge", Bridge);
  form.OmitEmpty("vlan_id", VLANID);
  form.OmitEmpty("parent", Parent);
}

// Compares the whole string, so "accelerator" does not find "accelerator:kvm".
bool NodeFacts::HasCapability(std::string_view capability) const {
  return std::ranges::find(Capabilities, capability) != Capabilities.end();
}

void NodeFacts::Describe(json::Form& form) {
  form.OmitEmpty("tormel_version", TormelVersion);
  form.OmitEmpty("architecture", Architecture);
  form.OmitEmpty("detected_cpus", DetectedCPUs);
  form.OmitEmpty("detected_memory_bytes", DetectedMemoryBytes);
  form.Field("capabilities", Capabilities);
  form.Field("connection_status", ConnectionStatus);
  form.OmitEmpty("rated_mips_per_vcpu", RatedMIPSPerVCPU);
  form.OmitEmpty("last_seen", LastSeen);
  form.OmitEmpty("last_error", LastError);
  form.Field("interfaces", Interfaces);
}

}  // namespace tormel::domain
