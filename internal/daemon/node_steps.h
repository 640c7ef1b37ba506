#pragma once

#include <optional>
#include <string>

#include "internal/runtime/manager.h"
#include "internal/store/settings_store.h"

// What the start needs of Node registration and internal networks, in one place so that the steps
// read the same whichever part of the runtime provides them.
namespace tormel::daemon {

struct NodeSteps {
  runtime::Manager& manager;
  const runtime::Stores& stores;
  store::SettingsStore settings;

  // Finds or registers the Node that is this host and records where its API answers.
  Result<domain::Node> EnsureLocalNode(const Context& ctx, const std::string& address,
                                       uint16_t port) const;
  std::optional<std::string> LocalNodeID(const Context& ctx) const;
  // True once the Node's management address answered.
  Result<bool> ProbeNode(const Context& ctx, const std::string& id) const;
  void ProbeRemoteNodes(const Context& ctx) const;
  Status ReconcileInternalNetworks(const Context& ctx, const std::string& actor) const;
};

}  // namespace tormel::daemon
