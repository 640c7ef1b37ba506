#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "pkg/base/nullable_list.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/network.h"
#include "pkg/domain/node_facts.h"
#include "pkg/domain/storage_pool.h"

namespace tormel::domain {

// Empty counts as local.
using NodeKind = TextEnum<struct NodeKindTag>;
inline const NodeKind kNodeLocal{"local"};
inline const NodeKind kNodeRemote{"remote"};

using NodeState = TextEnum<struct NodeStateTag>;
inline const NodeState kNodeDefined{"defined"};
inline const NodeState kNodeOperating{"operating"};
inline const NodeState kNodePartial{"partial"};
inline const NodeState kNodeDegraded{"degraded"};

using NodeHealth = TextEnum<struct NodeHealthTag>;
inline const NodeHealth kNodeHealthUnknown{"unknown"};
inline const NodeHealth kNodeHealthOK{"ok"};
inline const NodeHealth kNodeHealthAttention{"attention"};
inline const NodeHealth kNodeHealthUnreachable{"unreachable"};

// Whether engines get I/O assist threads, and on which host processors.
struct VSAPPolicy {
  bool Enabled = false;
  std::string CPUs;      // A processor list: "1,3-5".
  uint32_t Threads = 0;  // The most that one engine gets.

  void Describe(json::Form& form);
  bool operator==(const VSAPPolicy&) const = default;
};

// A host that runs Execution Spaces. Its JSON is the API's form, not a way to store it: secrets
// are read but never written, facts are written but never read, and an unknown key is refused.
struct Node {
  std::string ID;
  std::string UUID;
  std::string Name;
  std::string Description;
  NodeKind Kind;
  std::string Host;
  std::string ManagementAddress;
  uint16_t ManagementPort = 0;
  std::string ManagementToken;
  uint16_t TotalVCPUCapacity = 0;  // What its Execution Spaces may use together.
  uint64_t TotalMemoryBytes = 0;   // Likewise.
  NullableList<StoragePool> StoragePools;
  NullableList<domain::ExternalNetwork> ExternalNetworks;
  NullableList<domain::InternalNetwork> InternalNetworks;
  NodeState State;  // Set only in overviews.
  VSAPPolicy VSAP;
  NodeFacts Facts;

  bool IsLocal() const { return Kind.empty() || Kind == kNodeLocal; }

  // The first of that name, or null. The result points into this Node.
  const StoragePool* Pool(std::string_view name) const;
  const domain::ExternalNetwork* ExternalNetwork(std::string_view name) const;
  const domain::InternalNetwork* InternalNetwork(std::string_view name) const;
  // Like Pool, but null unless it is a directory pool with a path.
  const StoragePool* DirPool(std::string_view name) const;

  // True when the Node offers more than the host was found to have.
  bool OverAllocated() const;
  NodeHealth Health() const;

  void Describe(json::Form& form);
  bool operator==(const Node&) const = default;
};

// `observed` is keyed by the definitions' IDs.
NodeState DeriveState(std::span<const ExecutionSpace> spaces,
                      const std::map<std::string, ObservedState>& observed);

}  // namespace tormel::domain
