#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/instruction.h"

// The z/Architecture processor's instantiation of the executor's framework (s370x/tcg/
// executor_row.h, executor_block.h): what sets it apart, and its steps.
namespace tormel::engine::s390x {

struct Block;
class JumpCache;
using s370x::ModifiedCode;

using StepFunction = void (*)(CpuState& env, Step* step);

using s370x::executor::run_next_step;

// The result of a serializing instruction that is written as a branch (BCR 14,0 and 15,0): after a
// host fence it "branches" to the next instruction, which ends the block, so that code another
// processor has stored is seen from the next instruction on.
inline Branch serialize(const Instruction& in) noexcept {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return {true, in.next};
}

struct S390Architecture {
  using State = CpuState;
  using Instruction = s390x::Instruction;
  using Branch = s390x::Branch;
  using Row = InstructionRow;
  using Step = s390x::Step;
  using Block = s390x::Block;
  using JumpCache = s390x::JumpCache;
  using Address = uint64_t;
  static constexpr s370x::Processor kProcessor = s370x::Processor::kZArchitecture;

  static constexpr bool kPerEvents = false;
  static constexpr bool kAccessRegisterMode = true;
  static constexpr bool kSerializingBranches = true;
  static constexpr bool kWideCounters = true;
  static constexpr bool kModifiedCodeOnDemand = true;
  // The length reported for an instruction that could not be fetched.
  static constexpr uint8_t kUnfetchedLength = 2;
  // The bits of the state word (s390_cpu_get_tb_cpu_state) that decoding depends on.
  static constexpr uint32_t kStateDecodeFlags = 0x7;

  // Defined beside their one user.
  static uint32_t state_word(const CpuState& env);                    // block_executor.cpp
  static const uint8_t* fetch_host(CpuState& env, uint64_t address);  // block_executor.cpp
  static uint64_t bytes_to_block_end(uint64_t address);               // translate.cpp
  static void translate_code(const CpuState& env, uint64_t absolute, const ModifiedCode& modified,
                             Block& block);                     // translate.cpp
  static uint64_t fetch_text(CpuState& env, uint64_t address);  // interpreter.cpp
};

struct Step : s370x::executor::BasicStep<S390Architecture> {};

}  // namespace tormel::engine::s390x

extern template struct tormel::engine::s370x::executor::Steps<
    tormel::engine::s390x::S390Architecture>;
