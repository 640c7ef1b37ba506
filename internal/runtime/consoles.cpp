#include "internal/runtime/host_tcp.h"
#include "internal/runtime/launch_files.h"
#include "internal/runtime/manager.h"
#include "pkg/base/file.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/validate.h"

namespace tormel::runtime {
namespace {

Result<domain::Runtime> RunningRecord(const Context& ctx, const Engines& engines,
                                      const std::string& id) {
  const LiveRuntime engine = TRY(engines.LiveRuntimeByID(ctx, id));
  if (!engine.live) return Error("the Execution Space is not running");
  return *engine.record;
}

}  // namespace

Result<std::shared_ptr<ConsoleTap>> Manager::ConsoleTapFor(const Context& ctx,
                                                           const std::string& id) {
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  const domain::Runtime record = TRY(RunningRecord(ctx, engines_, id));
  return consoles_.StartConsoleTap(space, record);
}

Result<Console> Manager::Console(const Context& ctx, const std::string& id) const {
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  return ConsoleAt(config_.Architectures, space,
                   layout_.ConsoleSocketOf(id, stores_.runtimes.GetRuntime(ctx, id).value_or({})));
}

Result<std::vector<ConsoleView>> Manager::Consoles(const Context& ctx,
                                                   const std::string& id) const {
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  const domain::Node node = TRY(stores_.nodes.GetNode(ctx, space.NodeID));
  return ListConsoles(space, node, node.IsLocal() && engines_.IsRunning(ctx, id));
}

Result<std::string> Manager::ScreenFor(const Context& ctx, const std::string& id) const {
  const domain::ExecutionSpace space = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  if (!HasScreen(config_.Architectures, space)) {
    return Errorf("a {} Execution Space has no screen; its console is the operator console",
                  domain::ArchitectureOrDefault(space.Architecture));
  }
  TRY(RunningRecord(ctx, engines_, id));
  std::string path = layout_.ScreenSocket(id);
  if (!FileExists(path)) {
    return Error("the Execution Space was started without a screen; restart it to have one");
  }
  return path;
}

Status Manager::CheckConsoleEndpoints(const Context& ctx, const domain::ExecutionSpace& space,
                                      const domain::Node& node, bool trial_listen) const {
  if (space.Consoles.empty()) return {};
  const std::vector<domain::ExecutionSpace> others =
      TRY(stores_.definitions.ListExecutionSpaces(ctx, node.ID));
  const std::vector<netaddr::IP> addresses =
      node.IsLocal() ? AddressesOf(services_->HostInterfaces()) : NodeAddresses(node);
  TRY(domain::ValidateConsoleEndpoints(space, addresses, others));
  if (!trial_listen || !node.IsLocal()) return {};

  for (const domain::ConsoleDevice& device : space.Consoles) {
    if (device.Kind != domain::kConsole3270) continue;
    if (const Status free = TrialListen(device.Listen); !free.ok()) {
      return Errorf("{}: {}: {}", ErrConsoleEndpointInUse, device.Listen.String(),
                    free.error().message());
    }
  }
  return {};
}

}  // namespace tormel::runtime
