/*
 * Looks up a Node's resources by name, judges its health and state, and maps it to and from JSON.
 * Health rests on the facts of the last probe, while DeriveState works from the Execution Spaces
 * and what was observed of them. Describe serves both reading and writing: it passes the probe's
 * findings through copies and handles the older keys last, once the current ones have been filled.
 */
#include "pkg/domain/node.h"

#include <algorithm>

#include "pkg/base/json_form.h"

namespace tormel::domain {
namespace {

// The kernel keeps some memory for itself, so a host reports a little less than was installed.
constexpr uint64_t kMemoryToleranceBytes = 64 * kMiB;

template <class T>
const T* FindNamed(const std::vector<T>& items, std::string_view name) {
  // Names have to match exactly. The pointer refers to an element of the list, so it may dangle
  // once the list is resized or destroyed.
  auto found = std::ranges::find(items, name, &T::Name);
  return found != items.end() ? &*found : nullptr;
}

// An older key: written beside the current one, and read when that one is empty.
template <class T>
void Alias(json::Form& form, std::string_view key, T& field) {
  T value = field;
  form.Field(key, value);
  // An explicit 0 or empty string counts as missing here: allocatable_vcpus 0 beside
  // total_vcpu_capacity 8 gives 8.
  if (!form.writing() && field == T{}) field = value;
}

// Works on copies, so that what was read is checked for its shape and then dropped.
void DescribeFindings(json::Form& form, const Node& node) {
  NodeFacts facts = node.Facts;
  // These defaults make a Node that was never probed write "unknown" and [] instead of an empty
  // string and null.
  if (facts.ConnectionStatus.empty()) facts.ConnectionStatus = kConnectionUnknown;
  if (facts.Capabilities.is_null()) facts.Capabilities = NullableList<std::string>::Empty();
  if (facts.Interfaces.is_null()) facts.Interfaces = NullableList<HostInterface>::Empty();
  facts.Describe(form);

  NodeHealth health = node.Health();
  bool has_management_token = !node.ManagementToken.empty();
  form.Field("health", health);
  form.Field("has_management_token", has_management_token);
}

}  // namespace

void VSAPPolicy::Describe(json::Form& form) {
  form.Field("enabled", Enabled);
  form.OmitEmpty("cpus", CPUs);
  form.OmitEmpty("threads", Threads);
}

const StoragePool* Node::Pool(std::string_view name) const { return FindNamed(StoragePools, name); }

const ExternalNetwork* Node::ExternalNetwork(std::string_view name) const {
  return FindNamed(ExternalNetworks, name);
}

const InternalNetwork* Node::InternalNetwork(std::string_view name) const {
  return FindNamed(InternalNetworks, name);
}

const StoragePool* Node::DirPool(std::string_view name) const {
  const StoragePool* pool = Pool(name);
  return pool && pool->Kind == kPoolDir && !pool->Path.empty() ? pool : nullptr;
}

bool Node::OverAllocated() const {
  // A detected value of 0 means that nothing is known, so it is not compared. Processors get no
  // tolerance.
  if (Facts.DetectedCPUs != 0 && TotalVCPUCapacity > Facts.DetectedCPUs) return true;
  // The first size comparison keeps the unsigned subtraction from wrapping when the host has more
  // than is offered. With 16 GiB offered, finding 64 MiB less is tolerated, and one byte less than
  // that is not.
  return Facts.DetectedMemoryBytes != 0 && TotalMemoryBytes > Facts.DetectedMemoryBytes &&
         TotalMemoryBytes - Facts.DetectedMemoryBytes > kMemoryToleranceBytes;
}

NodeHealth Node::Health() const {
  if (Facts.ConnectionStatus == kConnectionConnected) {
    return OverAllocated() ? kNodeHealthAttention : kNodeHealthOK;
  }
  if (Facts.ConnectionStatus == kConnectionUnreachable) return kNodeHealthUnreachable;
  return kNodeHealthUnknown;
}

void Node::Describe(json::Form& form) {
  form.SetUnknownKeys(json::UnknownKeys::kRefuse);
  // Used for writing only. Reading has to go into Kind itself, or the value read would be lost
  // with this local copy.
  NodeKind written_kind = IsLocal() ? kNodeLocal : Kind;

  form.Field("id", ID);
  form.Field("uuid", UUID);
  form.Field("name", Name);
  form.OmitEmpty("description", Description);
  form.Field("kind", form.writing() ? written_kind : Kind);
  form.Field("hostname", Host);
  form.OmitEmpty("management_address", ManagementAddress);
  form.OmitEmpty("management_port", ManagementPort);
  form.InputOnly("management_token", ManagementToken);
  form.Field("allocatable_vcpus", TotalVCPUCapacity);
  form.Field("allocatable_memory_bytes", TotalMemoryBytes);
  form.Field("storage_pools", StoragePools);
  form.Field("external_networks", ExternalNetworks);
  form.Field("internal_networks", InternalNetworks);
  form.Field("state", State);
  form.Field("vsap", VSAP);
  DescribeFindings(form, *this);
  // The aliases must follow the current keys, because Alias looks at whether those left the field
  // empty.
  Alias(form, "host", Host);
  Alias(form, "total_vcpu_capacity", TotalVCPUCapacity);
  Alias(form, "total_memory_bytes", TotalMemoryBytes);
}

NodeState DeriveState(std::span<const ExecutionSpace> spaces,
                      const std::map<std::string, ObservedState>& observed) {
  size_t wanted = 0;
  size_t up = 0;
  for (const ExecutionSpace& space : spaces) {
    auto found = observed.find(space.ID);
    const ObservedState& state = found != observed.end() ? found->second : kObservedUnknown;
    // One failed space decides the result, even if it is not meant to be active.
    if (state == kObservedFailed) return kNodeDegraded;
    if (space.DesiredState != kDesiredActive) continue;
    ++wanted;
    if (IsUp(state)) ++up;
  }
  // Without this check, 0 of 0 would count as operating.
  if (wanted == 0) return kNodeDefined;
  return up == wanted ? kNodeOperating : kNodePartial;
}

}  // namespace tormel::domain
