#pragma once

// What the benchmarks of both processors share: a guest loop measured in MIPS, and in host
// instructions per guest instruction as callgrind counts them, which no load on the machine
// disturbs. Callgrind runs the loop N and 2N times, and the difference of host instructions is
// divided by the difference of guest instructions as the processor counts them, so that the work
// of starting cancels out.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/target/s370x/lowcore.h"
#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/test_machine.h"
#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::bench {

// A loop whose rounds are counted down in general register 1, ended by an SVC.
struct LoopProgram {
  std::string_view source;
  uint64_t origin;
  uint32_t iterations;
};

// A guest that runs a loop program.
class Guest {
 public:
  virtual ~Guest() = default;
  // Runs the loop from its start for `iterations` rounds; false where it ended otherwise.
  virtual bool run(uint32_t iterations) = 0;
  // The instructions that the processor has begun.
  virtual uint64_t executed() const = 0;
  // Why the last run did not end at the end of the loop.
  virtual std::string failure() const = 0;

  // Callgrind counts inside this method, which it finds by name.
  [[gnu::noipa]] bool run_guest_loop(uint32_t iterations) {
    const uint64_t before = executed();
    const bool finished = run(iterations);
    looped_ += executed() - before;
    return finished;
  }
  // Those that run_guest_loop has run.
  uint64_t looped() const { return looped_; }

 private:
  uint64_t looped_ = 0;
};

// A System/370 guest, whose SVC and program interruptions load an enabled wait.
class System370Guest final : public Guest {
 public:
  System370Guest(std::span<const uint8_t> code, bool blocks)
      : machine_({.executor = blocks ? engine::s370x::Executor::kBlocks
                                     : engine::s370x::Executor::kInterpreter}) {
    namespace lowcore = engine::s370x::lowcore;
    constexpr uint64_t kEnabledWait = engine::s370x::kPswMachineCheck | engine::s370x::kPswWait;
    machine_.load(code);
    lowcore::write(machine_.env, lowcore::kSupervisorCall.new_psw, kEnabledWait);
    lowcore::write(machine_.env, lowcore::kProgram.new_psw, kEnabledWait);
  }

  bool run(uint32_t iterations) override {
    machine_.env.gpr[1] = iterations;
    engine::s370x::s370_load_psw(machine_.env, engine::s370x::TestMachine::kOrigin);
    machine_.cpu.set_halted(false);
    machine_.run_until_wait();
    return machine_.env.gpr[1] == 0;
  }
  uint64_t executed() const override { return machine_.cpu.executed_instructions(); }
  std::string failure() const override { return "the guest took a program interruption"; }

 private:
  engine::s370x::TestMachine machine_;
};

namespace cpu_harness {

// The program cannot start the assembler while valgrind runs it, so it is handed the code, the
// rounds of the loop and a file for the instructions that the measured calls ran.
inline constexpr const char* kCodeVariable = "TORMEL_GUEST_CODE";
inline constexpr const char* kIterationsVariable = "TORMEL_GUEST_ITERATIONS";
inline constexpr const char* kCountVariable = "TORMEL_GUEST_COUNT_FILE";

inline uint32_t Iterations(const LoopProgram& program) {
  const char* handed = std::getenv(kIterationsVariable);
  return handed != nullptr ? std::stoul(handed) : program.iterations;
}

inline std::vector<uint8_t> MachineCode(const LoopProgram& program) {
  const char* handed = std::getenv(kCodeVariable);
  return handed != nullptr ? engine::s370x::from_hex(handed)
                           : engine::s370x::assemble(program.source, program.origin);
}

inline void MeasureMips(benchmark::State& state, Guest& guest, uint32_t iterations) {
  guest.run(1);  // keeps the work of the first start out of the measurement
  bool finished = false;
  for (auto _ : state) finished = guest.run_guest_loop(iterations);
  if (!finished) return state.SkipWithError(guest.failure().c_str());
  state.counters["MIPS"] = {static_cast<double>(guest.looped()) / 1e6, benchmark::Counter::kIsRate};
  if (const char* count_file = std::getenv(kCountVariable)) {
    test::Must(WriteFile(count_file, std::to_string(guest.looped())));
  }
}

struct Counts {
  double host;
  double guest;
};

// Runs another benchmark of this program under callgrind, with the loop run `iterations` times.
inline Counts CountsOf(const std::string& benchmark_name, std::span<const uint8_t> code,
                       uint32_t iterations) {
  const test::TempDir directory;
  const std::string profile = directory.Path("profile");
  const std::string guest_count = directory.Path("guest");
  test::RunTool(
      {"env", fmt::format("{}={}", kCodeVariable, engine::s370x::to_hex(code.data(), code.size())),
       fmt::format("{}={}", kIterationsVariable, iterations),
       fmt::format("{}={}", kCountVariable, guest_count), "valgrind", "--tool=callgrind",
       "--toggle-collect=*run_guest_loop*", "--callgrind-out-file=" + profile,
       std::filesystem::canonical("/proc/self/exe"), "--benchmark_filter=^" + benchmark_name + "$",
       "--benchmark_min_time=0"});
  const std::string text = test::Must(ReadFile(profile));
  constexpr std::string_view kTotal = "\nsummary: ";
  return {std::stod(text.substr(text.find(kTotal) + kTotal.size())),
          std::stod(test::Must(ReadFile(guest_count)))};
}

// Sets the host instructions per guest instruction of the MIPS benchmark `mips_benchmark` and
// returns it, or skips the benchmark.
inline std::optional<double> MeasureHostPerGuest(benchmark::State& state,
                                                 const std::string& mips_benchmark,
                                                 const LoopProgram& program) {
  const std::vector<uint8_t> code = MachineCode(program);
  Counts once{};
  Counts twice{};
  for (auto _ : state) {
    once = CountsOf(mips_benchmark, code, program.iterations);
    twice = CountsOf(mips_benchmark, code, 2 * program.iterations);
  }
  if (twice.guest <= once.guest) {
    state.SkipWithError("the guest ran no more at 2N");
    return std::nullopt;
  }
  const double figure = (twice.host - once.host) / (twice.guest - once.guest);
  state.counters["host_per_guest"] = figure;
  return figure;
}

}  // namespace cpu_harness

// Registers mips/<name>/<way> and callgrind/<name>/<way>, on blocks and then on the interpreter.
// `make_guest(code, blocks)` gives the guest a unique_ptr; `report(state, blocks, figure)` puts
// beside the callgrind figure what it is compared with.
template <typename MakeGuest, typename Report>
void RegisterLoop(const std::string& name, const LoopProgram& program, MakeGuest make_guest,
                  Report report) {
  for (const bool blocks : {true, false}) {
    const std::string way = fmt::format("{}/{}", name, blocks ? "blocks" : "interpreter");
    const std::string mips = "mips/" + way;
    benchmark::RegisterBenchmark(mips.c_str(), [=](benchmark::State& state) {
      const std::unique_ptr<Guest> guest = make_guest(cpu_harness::MachineCode(program), blocks);
      cpu_harness::MeasureMips(state, *guest, cpu_harness::Iterations(program));
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("callgrind/" + way).c_str(),
        [=](benchmark::State& state) {
          if (const auto figure = cpu_harness::MeasureHostPerGuest(state, mips, program)) {
            report(state, blocks, *figure);
          }
        })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

}  // namespace tormel::bench
