// The speed of the System/370 processor on both executors, measured by the harness of
// bench/cpu_harness.h. The interpreter's figure is printed beside the block executor's as the
// reference; the goals are at most 4 host instructions per guest instruction for the loop of one
// BRANCH ON COUNT and at most 25 for the ten-instruction loop.

#include "bench/cpu_harness.h"
#include "bench/s370x/s370x_loops.h"

namespace tormel::engine::s370x {
namespace {

struct Loop {
  const char* name;
  uint32_t iterations;  // in general register 1
  const char* source;
  double goal = 0;  // host instructions per guest instruction on the block executor, if any
};

constexpr Loop kLoops[] = {
    {"tight", 1'000'000, kTightLoop},
    {"bct_only", 1'000'000, "loop: bct 1,loop", 4},
    {"bct_based", 1'000'000, "basr 12,0; bct 1,0(12)"},
    {"mixed", 100'000, kMixedLoop},
    {"ten", 100'000, R"(
      loop:  l 2,total; ar 2,3; st 2,total; mvc line(16),text; clc line(16),text; bc 7,away
             la 4,1(4); nr 4,5; sll 6,1; bct 1,loop
             svc 0
      away:  svc 1
             .balign 4
      total: .long 0
      text:  .fill 16,1,0xC1
      line:  .fill 16,1,0x40)",
     25},
};

[[maybe_unused]] const bool kRegistered = [] {
  for (const Loop& loop : kLoops) {
    const double goal = loop.goal;
    bench::RegisterLoop(
        loop.name, {loop.source, TestMachine::kOrigin, loop.iterations},
        [](std::span<const uint8_t> code, bool blocks) {
          return std::make_unique<bench::System370Guest>(code, blocks);
        },
        [goal](benchmark::State& state, bool blocks, double) {
          if (blocks && goal != 0) state.counters["goal"] = goal;
        });
  }
  return true;
}();

}  // namespace
}  // namespace tormel::engine::s370x
