// The speed of the z/Architecture processor beside the System/370 one, measured in the same run by
// the harness of bench/cpu_harness.h. Each z/Architecture figure on blocks is printed with the
// System/370 figure of its kind on blocks and their ratio; the goal is a ratio of at most 1.5, with
// DAT off and on.

#include <map>
#include <stdexcept>
#include <string>

#include "bench/cpu_harness.h"
#include "bench/s370x/s370x_loops.h"
#include "engine/target/s390x/testing/test_machine.h"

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
    {"s370/tight", "tight", Machine::kS370, 1'000'000, s370x::kTightLoop},
    {"s370/mixed", "mixed", Machine::kS370, 100'000, s370x::kMixedLoop},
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

// Every page of the z/Architecture storage maps to itself through 4 KiB pages.
void MapIdentically(s390x::TestMachine& machine) {
  constexpr uint64_t kSegmentInvalid = uint64_t{1} << (63 - 58);
  const uint64_t segments = kZStorage >> 20;
  const uint64_t page_tables = kTables + 0x4000;
  for (uint64_t segment = 0; segment < 2048; ++segment) {
    machine.set<uint64_t>(kTables + 8 * segment,
                          segment < segments ? page_tables + 2048 * segment : kSegmentInvalid);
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

// A z/Architecture guest, DAT off or on, whose SVC ends the run.
class ZGuest final : public bench::Guest {
 public:
  ZGuest(std::span<const uint8_t> code, bool blocks, bool dat)
      : machine_({.executor = blocks ? s390x::Executor::kBlocks : s390x::Executor::kInterpreter,
                  .storage_size = kZStorage}) {
    machine_.load(code);
    if (dat) MapIdentically(machine_);
  }

  bool run(uint32_t iterations) override {
    machine_.env.gpr[1] = iterations;
    machine_.env.psw.address = s390x::TestMachine::kOrigin;
    return machine_.run() == s390x::ProgramCode::kNone && machine_.env.gpr[1] == 0;
  }
  uint64_t executed() const override { return machine_.executed_instructions(); }
  std::string failure() const override {
    return fmt::format("program interruption {:#x} at {:#x}",
                       static_cast<unsigned>(machine_.env.int_pgm_code), machine_.env.psw.address);
  }

 private:
  s390x::TestMachine machine_;
};

// The System/370 figure of each kind on blocks, once measured in this run.
std::map<std::string, double>& ReferenceFigures() {
  static std::map<std::string, double> figures;
  return figures;
}

void Register(const Loop& loop) {
  const bool s370 = loop.machine == Machine::kS370;
  const uint64_t origin = s370 ? s370x::TestMachine::kOrigin : s390x::TestMachine::kOrigin;
  bench::RegisterLoop(
      loop.name, {loop.source, origin, loop.iterations},
      [machine = loop.machine](std::span<const uint8_t> code,
                               bool blocks) -> std::unique_ptr<bench::Guest> {
        if (machine == Machine::kS370) return std::make_unique<bench::System370Guest>(code, blocks);
        return std::make_unique<ZGuest>(code, blocks, machine == Machine::kS390Dat);
      },
      [s370, kind = std::string(loop.kind)](benchmark::State& state, bool blocks, double figure) {
        if (!blocks) return;
        if (s370) {
          ReferenceFigures()[kind] = figure;
          return;
        }
        if (const auto reference = ReferenceFigures().find(kind);
            reference != ReferenceFigures().end()) {
          state.counters["s370_host_per_guest"] = reference->second;
          state.counters["ratio"] = figure / reference->second;
          state.counters["goal"] = 1.5;
        }
      });
}

// The System/370 loops come first, so that their figures stand beside the others.
[[maybe_unused]] const bool kRegistered = [] {
  for (const Loop& loop : kLoops) Register(loop);
  for (const Loop& loop : kMixedLoops) Register(loop);
  return true;
}();

}  // namespace
}  // namespace tormel::engine
