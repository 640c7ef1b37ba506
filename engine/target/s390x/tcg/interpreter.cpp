#include "engine/target/s390x/tcg/interpreter.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/platform/trace.h"
#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/tcg/decoder.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint32_t kLongestInstruction = 6;

uint64_t fetch_text(CpuState& env, uint64_t address) {
  require_aligned(address, 2);
  std::array<uint8_t, kLongestInstruction> copy{};
  const uint8_t* bytes =
      fetch_uses_tlb(env) ? cached_for_read(env, address, kLongestInstruction) : nullptr;
  if (bytes == nullptr) {
    const AccessPath path = fetch_path(env);
    const uint32_t length = instruction_length(source_field(env, path, address, 1)[0]);
    const SourceField field = source_field(env, path, address, length);
    for (uint32_t i = 0; i < length; ++i) copy[i] = field[i];
    bytes = copy.data();
  }
  return instruction_text(bytes);
}

void perform_if_known(CpuState& env, const Instruction& in, uint64_t text) {
  if (in.row == nullptr) {
    log_mask(LogItem::kUnimplemented, "unimplemented opcode 0x{:04x} at 0x{:x}\n", opcode_of(text),
             in.address);
    tcg_program_interrupt_exit(ProgramCode::kOperation);
  }
  perform_instruction(env, in);
}

}  // namespace

unsigned interpret_instruction(CpuState& env) {
  const uint64_t address = env.psw.address;
  uint8_t length = kUnfetchedLength;
  unsigned begun = 0;
  try {
    const uint64_t text = fetch_text(env, address);
    const Instruction in = decode(env, text, address);
    length = in.length;
    begun = 1;
    env.psw.address = in.next;
    env.running.instruction = &in;
    perform_if_known(env, in, text);
  } catch (const ProgramException& exception) {
    make_program_interruption_pending(env, exception.code, address, length);
  }
  env.running.instruction = nullptr;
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
  if (in.row->has(kFixedOverflow) && env.psw.has(s370x::kPswFixedPointOverflow)) {
    check_fixed_overflow(env);
  }
}

void execute_target(CpuState& env, const Instruction& in, uint64_t target) {
  if (in.is_execute_target) tcg_program_interrupt_exit(ProgramCode::kExecute);
  const uint8_t modifier = in.r1 == 0 ? 0 : env.gpr[in.r1];
  const uint64_t text = fetch_text(env, target) | uint64_t{modifier} << 48;
  Instruction subject = decode(env, text, target);
  subject.next = in.next;
  subject.length = in.length;
  subject.is_execute_target = true;
  const Instruction* const executing = std::exchange(env.running.instruction, &subject);
  perform_if_known(env, subject, text);
  env.running.instruction = executing;
}

void make_program_interruption_pending(CpuState& env, ProgramCode code, uint64_t address,
                                       uint8_t length) {
  env.psw.address = address;
  env.int_pgm_code = code;
  env.int_pgm_ilen = length;
  env.exception = PendingException::kProgram;
}

bool nullifies(ProgramCode code) {
  constexpr ProgramCode kNullifying[] = {
      ProgramCode::kSegmentTranslation, ProgramCode::kPageTranslation, kAsceTypeException,
      kRegionFirstTranslation,          kRegionSecondTranslation,       kRegionThirdTranslation,
      kAletSpecification,               kAlenTranslation,               ProgramCode::kPerEvent,
  };
  return std::ranges::find(kNullifying, code) != std::end(kNullifying);
}

}  // namespace tormel::engine::s390x
