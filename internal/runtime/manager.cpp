/*
 * Builds a Manager and fills in whatever the options leave null, so that its parts share one
 * configuration, log and set of stores. NewManager checks the engine path before the constructor
 * runs. Two helpers serve the manager's other operations: one picks out the Execution Spaces on
 * local Nodes, the other tells the broker of a state.
 */
#include "internal/runtime/manager.h"

#include "internal/launcher/launcher.h"
#include "internal/qmp/client.h"

namespace tormel::runtime {
namespace {

template <class Default, class Interface>
std::shared_ptr<Interface> OrNew(std::shared_ptr<Interface> given) {
  return given ? given : std::make_shared<Default>();
}

// What activation asks of the Node when no one else answers: the Manager starts the switches.
class ManagerNodeServices final : public BasicNodeServices {
 public:
  explicit ManagerNodeServices(Manager& manager) : manager_(manager) {}

  Status EnsureInternalNetworks(const Context& ctx, const std::string& actor,
                                const domain::ExecutionSpace& space) override {
    return manager_.EnsureInternalNetworks(ctx, actor, space);
  }

 private:
  // Not owned: the Manager holds this object, which must not be called once the Manager is gone.
  Manager& manager_;
};

}  // namespace

Result<std::unique_ptr<Manager>> NewManager(const Stores& stores, const Config& config,
                                            ManagerOptions options) {
  TRY(launcher::CheckEnginePath(config.Binary));
  // The constructor is private, so std::make_unique could not call it; this function is a friend.
  return std::unique_ptr<Manager>(new Manager(stores, config, std::move(options)));
}

// Members are initialised in the order the class declares them: config_ comes first because later
// ones read its defaults, and spawner_ follows the parts it is handed. Once options.log is moved
// from, only log_ may be used. A rating time of 0 s means 500 ms of warm-up or a 1500 ms window.
Manager::Manager(const Stores& stores, const Config& config, ManagerOptions options)
    : config_(config.WithDefaults()),
      layout_(config_.StateDir),
      log_(std::move(options.log)),
      stores_(stores),
      broker_(OrNew<runtime::Broker>(options.broker)),
      services_(options.services ? options.services
                                 : std::make_shared<ManagerNodeServices>(*this)),
      engines_(stores_.runtimes, OrNew<qmp::UnixDialer>(options.dialer), config_.CommandTimeout),
      balancer_(config_.ResourceSocket, log_),
      consoles_(layout_, log_),
      spawner_(
          {config_, layout_, stores_.runtimes, engines_, *services_, balancer_, consoles_, log_}),
      connectors_(MakeConnectors(std::move(options.connectors))),
      detected_cpus_(DetectProcessors()),
      rating_({.Engine = config_.Binary,
               .FirmwarePath = config_.FirmwarePath,
               .Warmup = config_.RatingWarmup == 0s ? 500ms : config_.RatingWarmup,
               .Window = config_.RatingWindow == 0s ? 1500ms : config_.RatingWindow},
              log_) {}

Result<std::vector<domain::ExecutionSpace>> Manager::LocalExecutionSpaces(
    const Context& ctx) const {
  std::map<std::string, bool> known;
  auto node_is_local = [&](const std::string& node_id) {
    auto [answer, is_new] = known.try_emplace(node_id);
    // A new entry starts as false. Three Execution Spaces on one Node cost a single GetNode.
    if (is_new) {
      const Result<domain::Node> node = stores_.nodes.GetNode(ctx, node_id);
      // A Node that cannot be read counts as not local, so its Execution Spaces are left out
      // without an error.
      answer->second = node.ok() && node->IsLocal();
    }
    return answer->second;
  };
  std::vector<domain::ExecutionSpace> spaces = TRY(stores_.definitions.ListAllExecutionSpaces(ctx));
  std::erase_if(spaces, [&](const auto& space) { return !node_is_local(space.NodeID); });
  return spaces;
}

void Manager::Publish(const domain::ExecutionSpace& space, const domain::ObservedState& observed,
                      const std::string& reason) {
  // The desired state is taken from `space` as passed, so a caller that has just changed it must
  // pass the updated definition.
  broker_->Publish({.NodeID = space.NodeID,
                    .ExecutionSpaceID = space.ID,
                    .Observed = observed,
                    .Desired = space.DesiredState,
                    .Reason = reason});
}

}  // namespace tormel::runtime
