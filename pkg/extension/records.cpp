/*
 * Gives the records that the daemon and its extensions exchange their JSON keys. Each Describe
 * passes its members to the form one by one, with Field for those that belong in every record and
 * OmitEmpty for those that may be left out. The records nest: a Snapshot lists Nodes, which list
 * their Execution Spaces, and a Publication lists its ports. A key renamed here changes the format
 * for whoever reads it.
 */
#include "pkg/extension/records.h"

#include "pkg/base/json_form.h"

namespace tormel::extension {

void Capabilities::Describe(json::Form& form) {
  form.Field("product", Product);
  form.Field("version", Version);
  form.Field("node_kinds", NodeKinds);
  form.Field("architectures", Architectures);
}

void Lease::Describe(json::Form& form) {
  form.Field("mac", MAC);
  form.Field("address", Address);
  form.OmitEmpty("hostname", Hostname);
}

// The protocol and both ports are always given; a reader has to take a missing all_interfaces as
// false.
void PublishedPort::Describe(json::Form& form) {
  form.Field("protocol", Protocol);
  form.Field("host_port", HostPort);
  form.Field("guest_port", GuestPort);
  form.OmitEmpty("all_interfaces", AllInterfaces);
  form.OmitEmpty("name", Name);
  form.OmitEmpty("network", Network);
  form.OmitEmpty("scope", Scope);
}

void Publication::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("name", Name);
  form.Field("running", Running);
  form.OmitEmpty("macs", MACs);
  form.Field("ports", Ports);
}

// The key and the password are passed on unmasked, and each can be absent without the other.
void GuestConnection::Describe(json::Form& form) {
  form.Field("execution_space_id", ExecutionSpaceID);
  form.Field("name", Name);
  form.OmitEmpty("hostname", Hostname);
  form.OmitEmpty("user", User);
  form.OmitEmpty("private_key", PrivateKey);
  form.OmitEmpty("password", Password);
  form.OmitEmpty("macs", MACs);
}

// Has the host name and user of a GuestConnection but no key or password, so a Snapshot has no
// field for them.
void ExecutionSpaceSummary::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("name", Name);
  form.Field("state", State);
  form.Field("vcpus", VCPUs);
  form.Field("memory_bytes", MemoryBytes);
  form.OmitEmpty("devices", Devices);
  form.OmitEmpty("networks", Networks);
  form.OmitEmpty("hostname", Hostname);
  form.OmitEmpty("user", User);
}

// vcpus and memory_bytes are written even when 0, while the detected figures are left out at 0, so
// a missing one means that nothing was recorded.
void NodeSummary::Describe(json::Form& form) {
  form.Field("id", ID);
  form.Field("name", Name);
  form.Field("kind", Kind);
  form.OmitEmpty("host", Host);
  form.OmitEmpty("state", State);
  form.Field("vcpus", VCPUs);
  form.Field("memory_bytes", MemoryBytes);
  form.OmitEmpty("capabilities", Capabilities);
  form.OmitEmpty("uuid", UUID);
  form.OmitEmpty("architecture", Architecture);
  form.OmitEmpty("tormel_version", TormelVersion);
  form.OmitEmpty("detected_cpus", DetectedCPUs);
  form.OmitEmpty("detected_memory_bytes", DetectedMemoryBytes);
  form.OmitEmpty("storage_pools", StoragePools);
  form.OmitEmpty("networks", Networks);
  form.OmitEmpty("images", Images);
  form.OmitEmpty("execution_spaces", ExecutionSpaces);
}

void Snapshot::Describe(json::Form& form) {
  form.Field("product", Product);
  form.Field("nodes", Nodes);
}

}  // namespace tormel::extension
