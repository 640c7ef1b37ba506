/*
 * Instantiates the shared CaseRunner for System/370 and forwards the three public functions to it.
 * System370 supplies the state names that the runner does not handle itself, namely the program
 * mask, the whole PSW and the storage keys, and the way to fill the TLB before a run.
 */
#include "engine/target/s370x/testing/instruction_case.h"

#include <optional>

#include "engine/target/s370x/mmu.h"
#include "engine/target/s370x/psw.h"

namespace tormel::engine::s370x {
namespace {

struct System370 {
  using Machine = TestMachine;
  using Options = MachineOptions;
  // A name missing here would be taken for a letter and a number: fpc=1 would get kind 'f' and be
  // padded to 1000000000000000.
  static constexpr std::string_view kWords[] = {"cc", "pm", "fpc", "psw", "ia", "pgm", "ilen"};
  static constexpr bool kLeftAlignedFloats = true;

  // The runner calls this last, after its own names, and turns false into an invalid_argument
  // exception.
  static bool assign(TestMachine& machine, const StateItem& item) {
    CpuState& env = machine.env;
    if (item.name == "pm") {
      s370_set_program_mask(env, item.number());
    } else if (item.name == "psw") {
      s370_load_psw(env, item.number());
    } else if (item.kind == 'k') {
      s370_set_key(env, item.address(), item.number());
    } else {
      return false;
    }
    return true;
  }

  static std::optional<uint64_t> read(const CpuState& env, const StateItem& item) {
    if (item.name == "pm") return env.psw.program_mask();
    if (item.name == "psw") return s370_make_old_psw(env, 0, 0);
    if (item.kind == 'k') return s370_get_key(env, item.address());
    return std::nullopt;
  }

  // Stores are cached only for pages marked as changed.
  static void fill_tlb(CpuState& env) {
    // The marking has to come before the fills below, which depend on it. It changes the storage
    // keys, so a case whose changes name a key is not run this way.
    s370_key_mark_range(env, 0, env.storage.size(), Access::kStore);
    for (uint32_t page = 0; page < env.storage.size(); page += kPageSize) {
      // Pages that the current PSW key cannot load from, or that do not translate, are left out,
      // so their exceptions still arise in the run itself.
      if (s370_mmu_translate(env, page, Access::kLoad, env.psw.key()).code == ProgramCode::kNone) {
        s390_cpu_tlb_fill(env, page, Access::kLoad);
      }
    }
  }
};

using Runner = CaseRunner<System370>;

}  // namespace

void set_state(TestMachine& machine, std::string_view state) { Runner::set_state(machine, state); }

void expect_state(const TestMachine& machine, std::string_view state) {
  Runner::expect_state(machine, state);
}

void expect_cases(std::initializer_list<InstructionCase> cases, uint32_t storage_size) {
  Runner::expect_cases(cases, storage_size);
}

}  // namespace tormel::engine::s370x
