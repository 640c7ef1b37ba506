/*
 * Gives the shared executor interpreter its System/370 instruction fetch and PER reporting, and
 * forwards the public entry points to it.
 */
#include "engine/target/s370x/tcg/interpreter.h"

#include <array>

#include "engine/target/s370x/interruptions.h"
#include "engine/target/s370x/per.h"
#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/executor_interpreter.h"
#include "engine/target/s370x/tcg/instruction_row.h"
#include "engine/target/s370x/tcg/storage_access.h"

namespace tormel::engine::s370x {
namespace {

constexpr uint32_t kLongestInstruction = 6;

using Interpreter = executor::Interpreter<S370Architecture>;

}  // namespace

uint64_t S370Architecture::fetch_text(CpuState& env, uint32_t address) {
  require_aligned(address, 2);
  std::array<uint8_t, kLongestInstruction> copy{};
  // The quick path needs all six bytes readable through the cache, whatever the instruction's real
  // length.
  const uint8_t* bytes = cached_for_read(env, address, kLongestInstruction);
  if (bytes == nullptr) {
    // The first byte alone decides the length, so only the bytes that belong to the instruction
    // are loaded. A two-byte instruction at the end of a page thus does not touch the next page;
    // the rest of the copy stays zero.
    const uint32_t length = instruction_length(load<uint8_t>(env, address));
    load_bytes(env, address, std::span(copy).first(length));
    bytes = copy.data();
  }
  per_storage_event(env, kPerInstructionFetch, address, 1);
  return instruction_text(bytes);
}

// Events join the interruption that the instruction caused, or else get one of their own.
void S370Architecture::report_per_events(CpuState& env, uint32_t address, uint8_t length) {
  env.per_address = address;
  // An exception already pending keeps its code; a second interruption here would overwrite it.
  if (env.exception == PendingException::kNone) {
    make_program_interruption_pending(env, ProgramCode::kPerEvent, env.psw.address, length);
  }
}

unsigned interpret_instruction(CpuState& env) { return Interpreter::interpret_instruction(env); }

ProgramCode check_row(const CpuState& env, const Instruction& in) {
  return Interpreter::check_row(env, in);
}

void perform_instruction(CpuState& env, const Instruction& in) {
  Interpreter::perform_instruction(env, in);
}

void s370_execute(CpuState& env, const Instruction& in, uint32_t target) {
  Interpreter::execute_target(env, in, target);
}

}  // namespace tormel::engine::s370x
