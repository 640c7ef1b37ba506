#pragma once

#include <span>

#include "pkg/base/result.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/execution_space.h"
#include "pkg/domain/node.h"
#include "pkg/domain/problems.h"
#include "pkg/domain/state_layout.h"
#include "pkg/netaddr/netaddr.h"

// Each of these runs all of its rules and fails with one ValidationError that holds every problem.
// None of them looks at the host, and all are safe on any thread.
namespace tormel::domain {

// Without `node` the rules that need one are skipped. With `layout`, that of the Node's state
// directory, names that would make a socket path too long for the kernel are refused as well.
// `architectures` are the machines that the installation runs.
Status ValidateExecutionSpace(const ExecutionSpace& space, const Node* node,
                              const StateLayout* layout = nullptr,
                              const ArchitectureRegistry& architectures = BuiltinArchitectures());

// That the 3270 endpoints belong to the Node and are free on it. `others` may hold `space` itself
// and definitions of other Nodes; an empty `node_addresses` means that they are not known.
Status ValidateConsoleEndpoints(const ExecutionSpace& space,
                                std::span<const netaddr::IP> node_addresses,
                                std::span<const ExecutionSpace> others);

// That no two devices on the Node write to one volume, under whichever pool they know it.
Status ValidateVolumesNotShared(const ExecutionSpace& space, const Node& node,
                                std::span<const ExecutionSpace> others);

Status ValidateNode(const Node& node, const StateLayout* layout = nullptr);

// That the changed Node still has every pool and network that its Execution Spaces use.
Status ValidateNodeStillHosts(const Node& changed, std::span<const ExecutionSpace> spaces);

}  // namespace tormel::domain
