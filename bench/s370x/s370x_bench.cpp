// The speed of the System/370 processor on both executors: in MIPS, and in host instructions per
// guest instruction as callgrind counts them, which no load on the machine disturbs. The aim is at
// most 10 for the tight loop on the block executor.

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
};

constexpr Loop kLoops[] = {
    {"tight", 1'000'000, "loop: ar 2,3; bct 1,loop"},
    {"bct_only", 1'000'000, "loop: bct 1,loop"},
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
};

constexpr uint64_t kEnabledWaitPsw = kPswMachineCheck | kPswWait;

// The program cannot start the assembler while valgrind runs it, so it is handed the code.
constexpr const char* kCodeVariable = "TORMEL_GUEST_CODE";

std::vector<uint8_t> MachineCode(const Loop& loop) {
  const char* handed = std::getenv(kCodeVariable);
  return handed != nullptr ? from_hex(handed) : assemble(loop.source, TestMachine::kOrigin);
}

class Guest {
 public:
  Guest(const Loop& loop, Executor executor) : loop_(loop), machine_({.executor = executor}) {
    machine_.load(MachineCode(loop));
    lowcore::write(machine_.env, lowcore::kSupervisorCall.new_psw, kEnabledWaitPsw);
    lowcore::write(machine_.env, lowcore::kProgram.new_psw, kEnabledWaitPsw);
    run(1);  // keeps the work of the first start out of the measurement
  }

  // Callgrind counts inside this function, which it finds by name.
  [[gnu::noipa]] void run_guest_loop() { run(loop_.iterations); }

  bool finished() const { return machine_.env.gpr[1] == 0; }
  double instructions() const { return machine_.cpu.executed_instructions(); }

 private:
  void run(uint32_t iterations) {
    machine_.env.gpr[1] = iterations;
    s370_load_psw(machine_.env, TestMachine::kOrigin);
    machine_.cpu.set_halted(false);
    machine_.run_until_wait();
  }

  const Loop& loop_;
  TestMachine machine_;
};

void MeasureMIPS(benchmark::State& state, const Loop& loop, Executor executor) {
  Guest guest(loop, executor);
  for (auto _ : state) guest.run_guest_loop();
  if (!guest.finished()) return state.SkipWithError("the guest took a program interruption");
  state.counters["MIPS"] = {guest.instructions() / 1e6, benchmark::Counter::kIsRate};
}

// Runs one iteration of another benchmark of this program under callgrind.
double HostInstructionsOf(const std::string& benchmark_name, const Loop& loop) {
  const std::vector<uint8_t> code = MachineCode(loop);
  const test::TempDir directory;
  const std::string profile = directory.Path("profile");
  test::RunTool({"env", fmt::format("{}={}", kCodeVariable, to_hex(code.data(), code.size())),
                 "valgrind", "--tool=callgrind", "--toggle-collect=*run_guest_loop*",
                 "--callgrind-out-file=" + profile, std::filesystem::canonical("/proc/self/exe"),
                 "--benchmark_filter=^" + benchmark_name + "$", "--benchmark_min_time=0"});
  const std::string text = test::Must(ReadFile(profile));
  constexpr std::string_view kTotal = "\nsummary: ";
  return std::stod(text.substr(text.find(kTotal) + kTotal.size()));
}

void MeasureHostInstructions(benchmark::State& state, const Loop& loop, Executor executor,
                             const std::string& mips_benchmark) {
  Guest guest(loop, executor);
  for (auto _ : state) guest.run_guest_loop();
  state.counters["host_per_guest"] =
      HostInstructionsOf(mips_benchmark, loop) / guest.instructions();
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
