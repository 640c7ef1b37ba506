#include "engine/target/s370x/tcg/interpreter.h"

#include <array>

#include "engine/platform/trace.h"
#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/per.h"
#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint32_t kLongestInstruction = 6;

uint64_t fetch_text(CpuState& env, uint32_t address) {
  require_aligned(address, 2);
  std::array<uint8_t, kLongestInstruction> copy{};
  const uint8_t* bytes = cached_for_read(env, address, kLongestInstruction);
  if (bytes == nullptr) {
    const uint32_t length = instruction_length(load<uint8_t>(env, address));
    load_bytes(env, address, std::span(copy).first(length));
    bytes = copy.data();
  }
  per_storage_event(env, kPerInstructionFetch, address, 1);
  return instruction_text(bytes);
}

void perform_if_admitted(CpuState& env, const Instruction& in, uint64_t text) {
  if (in.row == nullptr) {
    log_mask(LogItem::kUnimplemented, "unimplemented opcode 0x{:04x}\n", opcode_of(text));
    tcg_program_interrupt_exit(ProgramCode::kOperation);
  }
  perform_instruction(env, in);
}

// Events join the interruption that the instruction caused, or else get one of their own.
void report_per_events(CpuState& env, uint32_t address, uint8_t length) {
  env.per_address = address;
  if (env.exception == PendingException::kNone) {
    make_program_interruption_pending(env, ProgramCode::kPerEvent, env.psw.address, length);
  }
}

}  // namespace

unsigned interpret_instruction(CpuState& env) {
  const uint32_t address = env.psw.address;
  uint8_t length = kUnfetchedLength;
  unsigned begun = 0;
  try {
    const uint64_t text = fetch_text(env, address);
    const Instruction in = decode(env, text, address);
    length = in.length;
    begun = 1;
    env.psw.address = in.next;
    perform_if_admitted(env, in, text);
  } catch (const ProgramException& exception) {
    make_program_interruption_pending(env, exception.code, address, length);
  }
  if (env.per_code != 0) report_per_events(env, address, length);
  return begun;
}

ProgramCode check_row(const CpuState& env, const Instruction& in) {
  const InstructionRow& row = *in.row;
  if (row.has(kPrivileged) && env.psw.has(kPswProblemState)) {
    return ProgramCode::kPrivilegedOperation;
  }
  const bool odd = (row.has(kEvenR1) && in.r1 % 2) || (row.has(kEvenR2) && in.r2 % 2) ||
                   (row.has(kEvenR3) && in.r3 % 2);
  const bool no_pair = (row.has(kFprPairR1) && (in.r1 & 2)) || (row.has(kFprPairR2) && (in.r2 & 2));
  return odd || no_pair ? ProgramCode::kSpecification : ProgramCode::kNone;
}

void perform_instruction(CpuState& env, const Instruction& in) {
  if (const ProgramCode code = check_row(env, in); code != ProgramCode::kNone) {
    tcg_program_interrupt_exit(code);
  }
  in.row->execute(env, in);
  if (in.row->has(kFixedOverflow) && env.psw.has(kPswFixedPointOverflow)) s370_fixovl(env);
}

void s370_execute(CpuState& env, const Instruction& in, uint32_t target) {
  if (in.is_execute_target) tcg_program_interrupt_exit(ProgramCode::kExecute);
  const uint8_t modifier = in.r1 == 0 ? 0 : env.gpr[in.r1];
  const uint64_t text = fetch_text(env, target) | uint64_t{modifier} << 48;
  Instruction subject = decode(env, text, target);
  subject.next = in.next;
  subject.length = in.length;
  subject.is_execute_target = true;
  perform_if_admitted(env, subject, text);
}

}  // namespace tormel::engine::s370x
