#include "internal/daemon/node_steps.h"

#include <unistd.h>

#include <algorithm>
#include <array>

#include "pkg/base/random.h"

namespace tormel::daemon {
namespace {

constexpr char kLocalNodeSetting[] = "local_node_id";

std::string HostName() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "localhost";
  return host.data();
}

}  // namespace

Result<domain::Node> NodeSteps::EnsureLocalNode(const Context& ctx, const std::string& address,
                                                uint16_t port) const {
  if (const std::optional<std::string> id = LocalNodeID(ctx)) {
    TRY(stores.nodes.SetNodeManagement(ctx, *id, address, port));
    return stores.nodes.GetNode(ctx, *id);
  }
  domain::Node node;
  node.ID = NewID("node");
  node.Name = HostName();
  node.Kind = domain::kNodeLocal;
  node.Host = node.Name;
  node.ManagementAddress = address;
  node.ManagementPort = port;
  // A new Node may use the whole host until an operator says otherwise.
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  node.TotalVCPUCapacity = static_cast<uint16_t>(std::clamp(cpus, 1L, 65535L));
  node.TotalMemoryBytes = pages > 0 && page_size > 0 ? static_cast<uint64_t>(pages) * page_size : 0;
  node.Facts.DetectedCPUs = node.TotalVCPUCapacity;
  node.Facts.DetectedMemoryBytes = node.TotalMemoryBytes;
  node.Facts.Hostname = node.Host;
  TRY(stores.nodes.PutNode(ctx, node));
  TRY(stores.nodes.PutNodeFacts(ctx, node.ID, node.Facts));
  TRY(settings.SetSetting(ctx, kLocalNodeSetting, node.ID));
  return stores.nodes.GetNode(ctx, node.ID);
}

std::optional<std::string> NodeSteps::LocalNodeID(const Context& ctx) const {
  const Result<std::optional<std::string>> id = settings.GetSetting(ctx, kLocalNodeSetting);
  if (!id.ok() || !id->has_value() || (*id)->empty()) return std::nullopt;
  if (!stores.nodes.GetNode(ctx, **id).ok()) return std::nullopt;
  return **id;
}

// No probe of Nodes exists in this build: the local Node counts as answering.
Result<bool> NodeSteps::ProbeNode(const Context& ctx, const std::string& id) const {
  TRY(stores.nodes.GetNode(ctx, id));
  return true;
}

void NodeSteps::ProbeRemoteNodes(const Context&) const {}

Status NodeSteps::ReconcileInternalNetworks(const Context&, const std::string&) const {
  return {};
}

}  // namespace tormel::daemon
