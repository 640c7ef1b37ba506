// How long an activation takes from the call to "paused", beside the time that the same engine
// needs by itself from exec to its QMP greeting. The ratio is the daemon's overhead.

#include <benchmark/benchmark.h>

#include "pkg/base/file.h"
#include "pkg/base/unix_socket.h"
#include "test/runtime/test_node.h"
#include "test/support/programs.h"

namespace tormel::runtime {
namespace {

using test::Must;

double MillisecondsSince(Context::Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Context::Clock::now() - start).count();
}

double ActivationMilliseconds(TestNode& node, const domain::ExecutionSpace& space) {
  const auto start = Context::Clock::now();
  const domain::Runtime record = node.Activate(space.ID);
  const double elapsed = MillisecondsSince(start);
  if (record.Observed != domain::kObservedPaused) Must<void>(Error("the engine is not paused"));
  Must(node.manager->ForceStop(node.ctx, TestNode::kActor, space.ID, true));
  return elapsed;
}

// In the directory that an activation has made.
double EngineMilliseconds(TestNode& node, const domain::ExecutionSpace& space) {
  constexpr size_t kLongestGreeting = 4096;
  const std::string socket = node.manager->layout().QMPSocket(space.ID);
  Must(RemoveFile(socket));
  const Command command{.argv = Must(node.manager->CommandLine(space, node.node, "benchmark"))};
  const Context ctx = test::Patiently();

  const auto start = Context::Clock::now();
  const test::Background engine(command);
  Result<UniqueFd> connection = DialUnix(ctx, socket);
  for (; !connection.ok(); connection = DialUnix(ctx, socket)) Must(ctx.Sleep(50us));
  Must(ReadOnlyLine(ctx, connection->get(), kLongestGreeting));
  return MillisecondsSince(start);
}

// The daemon's side may take at most half as long again as the engine's own start.
constexpr double kGoalRatio = 1.5;

void Activation(benchmark::State& state) {
  TestNode node;
  const domain::ExecutionSpace space = node.Define("es");
  for (auto _ : state) {
    const double activation = ActivationMilliseconds(node, space);
    const double engine = EngineMilliseconds(node, space);
    state.SetIterationTime(activation / 1000);
    state.counters["activation_ms"] = activation;
    state.counters["engine_ms"] = engine;
    state.counters["ratio"] = activation / engine;
    state.counters["goal_ratio"] = kGoalRatio;
  }
}
BENCHMARK(Activation)
    ->Iterations(1)
    ->Repetitions(20)
    ->UseManualTime()
    ->DisplayAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tormel::runtime
