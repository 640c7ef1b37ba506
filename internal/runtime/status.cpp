/*
 * Answers what an Execution Space or a Node is doing now, by joining the stored records with what
 * a live engine says of itself. Query starts from the definition and the runtime record, and hands
 * over to ObserveEngine once it has a monitor connection. QuerySystem runs Query for each space of
 * a Node and derives the Node's state from the answers. No mutex is taken here, so the observed
 * state is written back only on condition that the record is still the one observed.
 */
#include <algorithm>

#include "internal/runtime/best_effort.h"
#include "internal/runtime/manager.h"
#include "pkg/base/file.h"
#include "pkg/base/text.h"
#include "pkg/domain/architecture.h"
#include "pkg/domain/changes.h"

namespace tormel::runtime {
namespace {

// The model that the process was given with -cpu, without its options.
std::string CPUModelOf(int64_t pid) {
  const std::string command_line = ReadFile(fmt::format("/proc/{}/cmdline", pid)).value_or("");
  const std::vector<std::string_view> arguments = Split(command_line, '\0');
  const auto option = std::ranges::find(arguments, "-cpu");
  // A missing -cpu gives a distance of 0 and one without a value gives 1, so option[1] exists from
  // 2 on. "-cpu" followed by "host,x=on" gives "host". A process that is gone reads as an empty
  // command line and ends here too.
  if (arguments.end() - option < 2) return "";
  return std::string(Split(option[1], ',').front());
}

}  // namespace

// Fails only when the definition or the runtime record cannot be looked up. Whatever goes wrong
// after that leaves its part of the answer unfilled.
Result<ExecutionSpaceStatus> Manager::Query(const Context& ctx, const std::string& id) {
  ExecutionSpaceStatus status;
  status.ExecutionSpace = TRY(stores_.definitions.GetExecutionSpace(ctx, id));
  const LiveRuntime recorded = TRY(engines_.LiveRuntimeByID(ctx, id));
  status.Runtime = recorded.record.value_or(domain::Runtime{.ExecutionSpaceID = id});
  if (!recorded.live) {
    // Changed in the answer only; the stored record keeps its last state.
    status.Runtime.Observed = domain::kObservedInactive;
    return status;
  }

  status.CPUModel = CPUModelOf(status.Runtime.PID);
  if (const auto node = stores_.nodes.GetNode(ctx, status.ExecutionSpace.NodeID); node.ok()) {
    status.Accelerator = domain::AcceleratorFor(status.ExecutionSpace, &*node);
  }
  if (const Result<EngineConnection> engine = engines_.Monitor(ctx, id); engine.ok()) {
    ObserveEngine(ctx, *engine, status);
  } else {
    // The process lives but its monitor cannot be reached, which counts as starting. The reason
    // goes along in Error.
    status.Runtime.Observed = domain::kObservedStarting;
    status.Error = engine.error().message();
  }
  return status;
}

void Manager::ObserveEngine(const Context& ctx, const EngineConnection& engine,
                            ExecutionSpaceStatus& status) {
  const domain::ExecutionSpace& space = status.ExecutionSpace;
  status.Reachable = true;
  // The connection's own record replaces the one read earlier, since the conditional write below
  // compares against it.
  status.Runtime = engine.record;
  status.Console = ConsoleAt(config_.Architectures, space, layout_.ConsoleSocketOf(space.ID, engine.record));
  // A failed read counts as no applied definition, so no pending changes are reported.
  if (const auto applied =
          stores_.runtimes.GetAppliedDefinition(ctx, space.ID).value_or(std::nullopt)) {
    status.PendingChanges = domain::PendingChanges(*applied, space);
  }

  const Context bounded = engines_.CommandContext(ctx);
  if (const auto run_state = qmp::QueryStatus(bounded, *engine.monitor); run_state.ok()) {
    status.QMP = *run_state;
    status.Runtime.Observed = qmp::ObservedFromStatus(run_state->Status);
    // Without the mutex, a stop or a new activation may have finished since the record was read.
    BestEffort(log_, space.ID)
        .Note("recording the observed state",
              stores_.runtimes.PutRuntimeIf(ctx, engine.record, status.Runtime));
  }
  if (const auto info = qmp::QueryExecutionSpace(bounded, *engine.monitor); info.ok()) {
    status.Info = *info;
  }
}

// One failing Query fails the whole answer, for instance when a definition is deleted after the
// listing.
Result<NodeStatus> Manager::QuerySystem(const Context& ctx, const std::string& node_id) {
  NodeStatus system;
  system.Node = TRY(stores_.nodes.GetNode(ctx, node_id));
  const std::vector<domain::ExecutionSpace> spaces =
      TRY(stores_.definitions.ListExecutionSpaces(ctx, node_id));
  std::map<std::string, domain::ObservedState> observed;
  for (const domain::ExecutionSpace& space : spaces) {
    ExecutionSpaceStatus status = TRY(Query(ctx, space.ID));
    // Read before the status is moved away on the next line.
    observed[space.ID] = status.Runtime.Observed;
    system.ExecutionSpaces.push_back(std::move(status));
  }
  system.Node.State = domain::DeriveState(spaces, observed);
  return system;
}

}  // namespace tormel::runtime
