// The speed of the z/Architecture processor beside the System/370 one, measured in the same run:
// in MIPS, and in host instructions per guest instruction as callgrind counts them, which no load
// on the machine disturbs. Callgrind runs each loop N and 2N times, and the difference of host
// instructions is divided by the difference of guest instructions, so that the work of starting
// cancels out. Each z/Architecture figure on blocks is printed with the System/370 figure of its
// kind on blocks and their ratio; the goal is a ratio of at most 1.5, with DAT off and on.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/target/s370x/lowcore.h"
#include "engine/target/s370x/psw.h"
#include "engine/target/s370x/testing/test_machine.h"
#include "engine/target/s390x/testing/test_machine.h"
#include "pkg/base/file.h"
#include "test/support/expect.h"
#include "test/support/programs.h"
#include "test/support/temp_dir.h"

namespace tormel::engine {
namespace {

enum class Machine { kS370, kS390, kS390Dat };

struct Loop {
  const char* name;
  const char* kind;  // loops of one kind are compared across the architectures
  Machine machine;
  uint32_t iterations;  // in general register 1
  const char* source;
};

// The System/370 loops are those of bench/s370x; the mixed z/Architecture loop is the rating's
// reference program, closed by a count.
constexpr Loop kLoops[] = {
    {"s370/tight", "tight", Machine::kS370, 1'000'000, "loop: ar 2,3; bct 1,loop"},
    {"s370/mixed", "mixed", Machine::kS370, 100'000, R"(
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
    {"s390/tight", "tight", Machine::kS390, 1'000'000, "loop: agr 2,3; brctg 1,loop"},
    {"s390-dat/tight", "tight", Machine::kS390Dat, 1'000'000, "loop: agr 2,3; brctg 1,loop"},
};

constexpr const char* kMixedZ = R"(
             lgfi 2,0x00400000; lgfi 7,0x03FFFFF8; lgfi 5,0x2545F491; larl 8,sub
             lgfi 13,0x00300000; lgfi 10,0x7FF8; lghi 9,0
      loop:  msgfi 5,1103515245; agfi 5,12345; srlg 6,5,8; ngr 6,7; tmll 5,0x000F; brc 8,far
             ngr 6,10
      far:   lg 4,0(6,2); agr 4,5; stg 4,0(6,2); lg 3,8(6,2); stg 5,16(6,2); basr 14,8
             aghi 9,1; srlg 11,9,2; sllg 11,11,2; cgr 11,9; brc 8,skip
             agr 4,9; xgr 4,5
      skip:  brctg 1,loop
             svc 0
      sub:   stg 14,0(13); lgr 11,5; msgr 11,4; xgr 11,4; sllg 11,11,3; agr 12,11
             lg 14,0(13); bcr 15,14)";

// Under the name mixed for both z/Architecture machines: its rows come from other families, and a
// missing one shows as a skipped measurement.
constexpr Loop kMixedLoops[] = {
    {"s390/mixed", "mixed", Machine::kS390, 100'000, kMixedZ},
    {"s390-dat/mixed", "mixed", Machine::kS390Dat, 100'000, kMixedZ},
};

// The reference program reaches 64 MiB beyond its data area at 4 MiB.
constexpr uint64_t kZStorage = 80 << 20;
constexpr uint64_t kTables = kZStorage - (1 << 20);  // segment table, then the page tables

constexpr const char* kCodeVariable = "TORMEL_GUEST_CODE";
constexpr const char* kIterationsVariable = "TORMEL_GUEST_ITERATIONS";
constexpr const char* kCountVariable = "TORMEL_GUEST_COUNT_FILE";

uint32_t Iterations(const Loop& loop) {
  const char* handed = std::getenv(kIterationsVariable);
  return handed != nullptr ? std::stoul(handed) : loop.iterations;
}

std::vector<uint8_t> MachineCode(const Loop& loop) {
  const char* handed = std::getenv(kCodeVariable);
  if (handed != nullptr) return s370x::from_hex(handed);
  const uint64_t origin = loop.machine == Machine::kS370 ? s370x::TestMachine::kOrigin
                                                         : s390x::TestMachine::kOrigin;
  return s370x::assemble(loop.source, origin);
}

// Every page of the z/Architecture storage maps to itself through 4 KiB pages.
void MapIdentically(s390x::TestMachine& machine) {
  constexpr uint64_t kSegmentInvalid = uint64_t{1} << (63 - 58);
  const uint64_t segments = kZStorage >> 20;
  const uint64_t page_tables = kTables + 0x4000;
  for (uint64_t segment = 0; segment < 2048; ++segment) {
    machine.set<uint64_t>(kTables + 8 * segment, segment < segments
                                                     ? page_tables + 2048 * segment
                                                     : kSegmentInvalid);
  }
  for (uint64_t page = 0; page < kZStorage >> 12; ++page) {
    machine.set<uint64_t>(page_tables + 8 * page, page << 12);
  }
  machine.env.cregs[1] = kTables | 3;  // four 4 KiB pages of segment table
  const uint64_t dat = uint64_t{1} << (63 - 5);
  if (machine.set_mask(s390x::TestMachine::kInitialMask | dat) != s390x::ProgramCode::kNone) {
    throw std::logic_error("DAT would not turn on");
  }
}

// One guest of either architecture, which runs the loop to its SVC.
class Guest {
 public:
  Guest(const Loop& loop, bool blocks) : loop_(loop), iterations_(Iterations(loop)) {
    const std::vector<uint8_t> code = MachineCode(loop);
    if (loop.machine == Machine::kS370) {
      s370_.emplace(s370x::MachineOptions{.executor = blocks ? s370x::Executor::kBlocks
                                                             : s370x::Executor::kInterpreter});
      s370_->load(code);
      constexpr uint64_t kEnabledWait = s370x::kPswMachineCheck | s370x::kPswWait;
      s370x::lowcore::write(s370_->env, s370x::lowcore::kSupervisorCall.new_psw, kEnabledWait);
      s370x::lowcore::write(s370_->env, s370x::lowcore::kProgram.new_psw, kEnabledWait);
    } else {
      s390_.emplace(s390x::MachineOptions{
          .executor = blocks ? s390x::Executor::kBlocks : s390x::Executor::kInterpreter,
          .storage_size = kZStorage});
      s390_->load(code);
      if (loop.machine == Machine::kS390Dat) MapIdentically(*s390_);
    }
    run(1);  // keeps the work of the first start out of the measurement
  }

  // Callgrind counts inside this function, which it finds by name.
  [[gnu::noipa]] void run_guest_loop() {
    const uint64_t before = executed();
    run(iterations_);
    looped_ += executed() - before;
  }

  bool finished() const { return ok_; }
  // Why the loop did not finish, if it did not.
  std::string failure() const {
    if (s370_) return "the guest took a program interruption";
    return fmt::format("program interruption {:#x} at {:#x}",
                       static_cast<unsigned>(s390_->env.int_pgm_code), s390_->env.psw.address);
  }
  // Those that run_guest_loop has run.
  uint64_t instructions() const { return looped_; }

 private:
  uint64_t executed() const {
    return s370_ ? s370_->cpu.executed_instructions() : s390_->executed_instructions();
  }

  void run(uint32_t iterations) {
    if (s370_) {
      s370_->env.gpr[1] = iterations;
      s370x::s370_load_psw(s370_->env, s370x::TestMachine::kOrigin);
      s370_->cpu.set_halted(false);
      s370_->run_until_wait();
      ok_ = s370_->env.gpr[1] == 0;
      return;
    }
    s390_->env.gpr[1] = iterations;
    s390_->env.psw.address = s390x::TestMachine::kOrigin;
    ok_ = s390_->run() == s390x::ProgramCode::kNone && s390_->env.gpr[1] == 0;
  }

  const Loop& loop_;
  const uint32_t iterations_;
  std::optional<s370x::TestMachine> s370_;
  std::optional<s390x::TestMachine> s390_;
  uint64_t looped_ = 0;
  bool ok_ = false;
};

void MeasureMIPS(benchmark::State& state, const Loop& loop, bool blocks) {
  Guest guest(loop, blocks);
  for (auto _ : state) guest.run_guest_loop();
  if (!guest.finished()) return state.SkipWithError(guest.failure().c_str());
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
  test::RunTool({"env",
                 fmt::format("{}={}", kCodeVariable, s370x::to_hex(code.data(), code.size())),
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

// The System/370 figure of each kind on blocks, once measured in this run.
std::map<std::string, double>& ReferenceFigures() {
  static std::map<std::string, double> figures;
  return figures;
}

void MeasureHostInstructions(benchmark::State& state, const Loop& loop, bool blocks,
                             const std::string& mips_benchmark) {
  Counts once{};
  Counts twice{};
  for (auto _ : state) {
    once = CountsOf(mips_benchmark, loop, loop.iterations);
    twice = CountsOf(mips_benchmark, loop, 2 * loop.iterations);
  }
  if (twice.guest <= once.guest) return state.SkipWithError("the guest ran no more at 2N");
  const double figure = (twice.host - once.host) / (twice.guest - once.guest);
  state.counters["host_per_guest"] = figure;
  if (!blocks) return;
  if (loop.machine == Machine::kS370) {
    ReferenceFigures()[loop.kind] = figure;
    return;
  }
  if (const auto reference = ReferenceFigures().find(loop.kind);
      reference != ReferenceFigures().end()) {
    state.counters["s370_host_per_guest"] = reference->second;
    state.counters["ratio"] = figure / reference->second;
    state.counters["goal"] = 1.5;
  }
}

void Register(const Loop& loop) {
  for (const bool blocks : {true, false}) {
    const std::string name = fmt::format("{}/{}", loop.name, blocks ? "blocks" : "interpreter");
    const std::string mips = "mips/" + name;
    benchmark::RegisterBenchmark(mips.c_str(), MeasureMIPS, loop, blocks)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("callgrind/" + name).c_str(), MeasureHostInstructions, loop,
                                 blocks, mips)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

// The System/370 loops come first, so that their figures stand beside the others.
[[maybe_unused]] const bool kRegistered = [] {
  for (const Loop& loop : kLoops) Register(loop);
  for (const Loop& loop : kMixedLoops) Register(loop);
  return true;
}();

}  // namespace
}  // namespace tormel::engine
