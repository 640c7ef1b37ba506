/*
 * Plugs the z/Architecture machine into the shared case runner, which takes its words, options and
 * state access from one traits struct. Its assign and read mirror each other: what one stores from
 * a state item, the other fetches for comparison, so a new item has to be added to both. The
 * public functions only forward to that runner.
 */
#include "engine/target/s390x/testing/instruction_case.h"

#include <optional>

#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/storage_keys.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

using s370x::StateItem;

struct ZArchitecture {
  using Machine = TestMachine;
  using Options = MachineOptions;
  static constexpr std::string_view kWords[] = {"cc",  "pm",   "fpc", "mask", "ia",
                                                "pgm", "ilen", "px",  "teid"};
  static constexpr bool kLeftAlignedFloats = false;

  // False means that no item of that name or kind exists here; read reports the same with an empty
  // optional.
  static bool assign(TestMachine& machine, const StateItem& item) {
    CpuState& env = machine.env;
    if (item.name == "pm") {
      // The shift binds tighter than the or: the old field is cleared, then the shifted number
      // goes in, which therefore has to fit the field.
      env.psw.mask = (env.psw.mask & ~kPswProgramMask) | item.number() << kPswProgramMaskShift;
    } else if (item.name == "mask") {
      machine.set_mask(item.number());
    } else if (item.name == "px") {
      env.prefix = item.number();
    } else if (item.name == "teid") {
      env.translation_exception_id = item.number();
    } else if (item.kind == 'k') {
      s390_set_key(env, item.address(), item.number());
    } else if (item.kind == 'a') {
      env.aregs.at(item.index()) = item.number();
    } else {
      return false;
    }
    return true;
  }

  static std::optional<uint64_t> read(const CpuState& env, const StateItem& item) {
    if (item.name == "pm") return env.psw.program_mask();
    // Asks for the composed word instead of env.psw.mask, because a state's mask includes the
    // condition code.
    if (item.name == "mask") return s390_psw_mask(env);
    if (item.name == "px") return env.prefix;
    if (item.name == "teid") return env.translation_exception_id;
    if (item.kind == 'k') return s390_get_key(env, item.address());
    if (item.kind == 'a') return env.aregs.at(item.index());
    return std::nullopt;
  }

  // Stores are cached only for frames marked as changed.
  static void fill_tlb(CpuState& env) {
    // Has to come before the translations below, or the entries they make would not cover stores.
    s390_key_mark_range(env, 0, env.storage.size(), s370x::Access::kStore);
    for (uint64_t page = 0; page < env.storage.size(); page += kPageSize) {
      try {
        translate_access(env, current_path(env), page, s370x::Access::kLoad);
      } catch (const ProgramException&) {
        // Not accessible: the run meets the exception on its own.
      }
    }
  }
};

using Runner = s370x::CaseRunner<ZArchitecture>;

}  // namespace

void set_state(TestMachine& machine, std::string_view state) { Runner::set_state(machine, state); }

void expect_state(const TestMachine& machine, std::string_view state) {
  Runner::expect_state(machine, state);
}

void expect_cases(std::initializer_list<InstructionCase> cases, uint64_t storage_size) {
  Runner::expect_cases(cases, storage_size);
}

}  // namespace tormel::engine::s390x
