#include "engine/target/s390x/psw.h"
#include "engine/target/s390x/tcg/instruction_families.h"
#include "engine/target/s390x/tcg/interpreter.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

void supervisor_call(CpuState& env, const Instruction& in) {
  env.psw.address = env.wrap(in.next - in.length);  // the interruption advances it
  env.int_svc_code = in.i2;
  env.int_svc_ilen = in.length;
  env.exception = PendingException::kSupervisorCall;
}

// An invalid PSW is installed too: the specification exception then points past it.
void load_psw_extended(CpuState& env, const Instruction& in) {
  const uint64_t address = require_aligned(address2(env, in), 8);
  const uint64_t mask = load<uint64_t>(env, address);
  const uint64_t instruction_address = load<uint64_t>(env, address + 8);
  const ProgramCode code = s390_install_psw(env, mask, instruction_address);
  psw_changed(env);
  if (code != ProgramCode::kNone) {
    make_program_interruption_pending(env, code, env.psw.address, 0);
  }
}

constexpr InstructionRow kRows[] = {
    row<supervisor_call, kControl>(0x0A00, "SVC", Format::kI),
    row<load_psw_extended, kPrivileged>(0xB2B2, "LPSWE", Format::kS),
};

}  // namespace

Rows control_rows() { return kRows; }

}  // namespace tormel::engine::s390x
