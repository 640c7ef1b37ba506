/*
 * Connects the z/Architecture processor to the executor template it shares with System/370: the
 * free functions forward to the template's instance for S390Architecture, and fetch_text supplies
 * instruction text from this processor's storage. A program interruption is recorded here as
 * pending state in `env`, not delivered. nullifies() sorts the codes for that later delivery.
 */
#include "engine/target/s390x/tcg/interpreter.h"

#include <algorithm>
#include <array>

#include "engine/target/s370x/tcg/executor_interpreter.h"
#include "engine/target/s390x/interruptions.h"
#include "engine/target/s390x/tcg/decoder.h"
#include "engine/target/s390x/tcg/instruction_row.h"
#include "engine/target/s390x/tcg/storage_access.h"

namespace tormel::engine::s390x {
namespace {

constexpr uint32_t kLongestInstruction = 6;

using Interpreter = s370x::executor::Interpreter<S390Architecture>;

}  // namespace

uint64_t S390Architecture::fetch_text(CpuState& env, uint64_t address) {
  require_aligned(address, 2);
  std::array<uint8_t, kLongestInstruction> copy{};
  const uint8_t* bytes =
      fetch_uses_tlb(env) ? cached_for_read(env, address, kLongestInstruction) : nullptr;
  // Without a direct pointer to six bytes, the first byte is read alone, since its two leftmost
  // bits give the length: 07 means 2 bytes, E3 means 6. Then only that many bytes are accessed, so
  // a 2-byte instruction at the end of a page raises no exception for the next page. The rest of
  // `copy` stays zero.
  if (bytes == nullptr) {
    const AccessPath path = fetch_path(env);
    const uint32_t length = instruction_length(source_field(env, path, address, 1)[0]);
    const SourceField field = source_field(env, path, address, length);
    for (uint32_t i = 0; i < length; ++i) copy[i] = field[i];
    bytes = copy.data();
  }
  return instruction_text(bytes);
}

unsigned interpret_instruction(CpuState& env) { return Interpreter::interpret_instruction(env); }

ProgramCode check_row(const CpuState& env, const Instruction& in) {
  return Interpreter::check_row(env, in);
}

void perform_instruction(CpuState& env, const Instruction& in) {
  Interpreter::perform_instruction(env, in);
}

void execute_target(CpuState& env, const Instruction& in, uint64_t target) {
  Interpreter::execute_target(env, in, target);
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
      ProgramCode::kSegmentTranslation,
      ProgramCode::kPageTranslation,
      kAsceTypeException,
      kRegionFirstTranslation,
      kRegionSecondTranslation,
      kRegionThirdTranslation,
      kAletSpecification,
      kAlenTranslation,
      ProgramCode::kPerEvent,
  };
  return std::ranges::find(kNullifying, code) != std::end(kNullifying);
}

}  // namespace tormel::engine::s390x
