// The speed of the System/370 processor on both executors: in MIPS, and in host instructions per
// guest instruction as callgrind counts them, which no load on the machine disturbs. Callgrind runs
// each loop N and 2N times, and the difference of host instructions is divided by the difference of
// guest instructions as the processor counts them, so that the work of starting cancels out. The
// interpreter's figure is printed beside the block executor's as the reference; the goals are at
// most 4 for the loop of one BRANCH ON COUNT and at most 25 for the ten-instruction loop.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/target/s370x/lowcore.h"
#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/test_machine.h"
#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine::s370x {
namespace {

struct Loop {
  const char* name;
  uint32_t iterations;  // in general register 1
  const char* source;
  double goal = 0;  // host instructions per guest instruction on the block executor, if any
};

constexpr Loop kLoops[] = {
    {"tight", 1'000'000, "loop: ar 2,3; bct 1,loop"},
    {"bct_only", 1'000'000, "loop: bct 1,loop", 4},
    {"bct_based", 1'000'000, "basr 12,0; bct 1,0(12)"},
    {"mixed", 100'000, R"(
      loop:  l 2,total; a 2,step; st 2,total; la 4,1(4); n 4,index; ic 5,text(4)
             tm total+3,1; bo odd
             mvc line(16),text; b joined
      odd:   clc line(16),text; be joined; mvi line,0x40
      joined: bal 14,book; bct 1,loop
             svc 0
      book:  stm 2,6,save; ap sum(8),price(3); cp sum(8),price(3); lm 2,6,save; br 14
             .balign 8
      sum:   .quad 0x0C
      total: .long 0
      step:  .long 3
      index: .long 15
      save:  .fill 5,4
      price: .byte 0x01,0x99,0x5C
      text:  .fill 16,1,0xC1
      line:  .fill 16,1,0x40)"},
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

constexpr uint64_t kEnabledWaitPsw = kPswMachineCheck | kPswWait;

// The program cannot start the assembler while valgrind runs it, so it is handed the code, the
// rounds of the loop and a file for the instructions that the measured calls ran.
constexpr const char* kCodeVariable = "TORMEL_GUEST_CODE";
constexpr const char* kIterationsVariable = "TORMEL_GUEST_ITERATIONS";
constexpr const char* kCountVariable = "TORMEL_GUEST_COUNT_FILE";

uint32_t Iterations(const Loop& loop) {
  const char* handed = std::getenv(kIterationsVariable);
  return handed != nullptr ? std::stoul(handed) : loop.iterations;
}

std::vector<uint8_t> MachineCode(const Loop& loop) {
  const char* handed = std::getenv(kCodeVariable);
  return handed != nullptr ? from_hex(handed) : assemble(loop.source, TestMachine::kOrigin);
}

class Guest {
 public:
  Guest(const Loop& loop, Executor executor)
      : iterations_(Iterations(loop)), machine_({.executor = executor}) {
    machine_.load(MachineCode(loop));
    lowcore::write(machine_.env, lowcore::kSupervisorCall.new_psw, kEnabledWaitPsw);
    lowcore::write(machine_.env, lowcore::kProgram.new_psw, kEnabledWaitPsw);
    run(1);  // keeps the work of the first start out of the measurement
  }

  // Callgrind counts inside this function, which it finds by name.
  [[gnu::noipa]] void run_guest_loop() {
    const uint64_t before = machine_.cpu.executed_instructions();
    run(iterations_);
    looped_ += machine_.cpu.executed_instructions() - before;
  }

  bool finished() const { return machine_.env.gpr[1] == 0; }
  // Those that run_guest_loop has run.
  uint64_t instructions() const { return looped_; }

 private:
  void run(uint32_t iterations) {
    machine_.env.gpr[1] = iterations;
    s370_load_psw(machine_.env, TestMachine::kOrigin);
    machine_.cpu.set_halted(false);
    machine_.run_until_wait();
  }

  const uint32_t iterations_;
  TestMachine machine_;
  uint64_t looped_ = 0;
};

void MeasureMIPS(benchmark::State& state, const Loop& loop, Executor executor) {
  Guest guest(loop, executor);
  for (auto _ : state) guest.run_guest_loop();
  if (!guest.finished()) return state.SkipWithError("the guest took a program interruption");
  state.counters["MIPS"] = {static_cast<double>(guest.instructions()) / 1e6,
                            benchmark::Counter::kIsRate};
  if (const char* count_file = std::getenv(kCountVariable)) {
    test::Must(WriteFile(count_file, std::to_string(guest.instructions())));
  }
}

struct Counts {
  double host;
  double guest;
};

// Runs another benchmark of this program under callgrind, with the loop run `iterations` times.
Counts CountsOf(const std::string& benchmark_name, const Loop& loop, uint32_t iterations) {
  const std::vector<uint8_t> code = MachineCode(loop);
  const test::TempDir directory;
  const std::string profile = directory.Path("profile");
  const std::string guest_count = directory.Path("guest");
  test::RunTool({"env", fmt::format("{}={}", kCodeVariable, to_hex(code.data(), code.size())),
                 fmt::format("{}={}", kIterationsVariable, iterations),
                 fmt::format("{}={}", kCountVariable, guest_count), "valgrind", "--tool=callgrind",
                 "--toggle-collect=*run_guest_loop*", "--callgrind-out-file=" + profile,
                 std::filesystem::canonical("/proc/self/exe"),
                 "--benchmark_filter=^" + benchmark_name + "$", "--benchmark_min_time=0"});
  const std::string text = test::Must(ReadFile(profile));
  constexpr std::string_view kTotal = "\nsummary: ";
  return {std::stod(text.substr(text.find(kTotal) + kTotal.size())),
          std::stod(test::Must(ReadFile(guest_count)))};
}

void MeasureHostInstructions(benchmark::State& state, const Loop& loop, Executor executor,
                             const std::string& mips_benchmark) {
  Counts once{};
  Counts twice{};
  for (auto _ : state) {
    once = CountsOf(mips_benchmark, loop, loop.iterations);
    twice = CountsOf(mips_benchmark, loop, 2 * loop.iterations);
  }
  if (twice.guest <= once.guest) return state.SkipWithError("the guest ran no more at 2N");
  state.counters["host_per_guest"] = (twice.host - once.host) / (twice.guest - once.guest);
  if (executor == Executor::kBlocks && loop.goal != 0) state.counters["goal"] = loop.goal;
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const Loop& loop : kLoops) {
    for (const Executor executor : {Executor::kBlocks, Executor::kInterpreter}) {
      const std::string name =
          fmt::format("{}/{}", loop.name, executor == Executor::kBlocks ? "blocks" : "interpreter");
      const std::string mips = "mips/" + name;
      benchmark::RegisterBenchmark(mips.c_str(), MeasureMIPS, loop, executor)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("callgrind/" + name).c_str(), MeasureHostInstructions, loop,
                                   executor, mips)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    }
  }
  return true;
}();

}  // namespace
}  // namespace tormel::engine::s370x
