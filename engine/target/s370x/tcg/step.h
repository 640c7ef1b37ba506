#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/admission.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/instruction.h"

// The System/370 processor's instantiation of the executor's framework (executor_row.h,
// executor_block.h): what sets it apart, and its steps.
namespace tormel::engine::s370x {

struct Block;
class JumpCache;

using StepFunction = void (*)(CpuState& env, Step* step);

using executor::run_next_step;

struct S370Architecture {
  using State = CpuState;
  using Instruction = s370x::Instruction;
  using Branch = s370x::Branch;
  using Row = InstructionRow;
  using Step = s370x::Step;
  using Block = s370x::Block;
  using JumpCache = s370x::JumpCache;
  using Address = uint32_t;
  static constexpr Processor kProcessor = Processor::kS370;

  static constexpr bool kPerEvents = true;
  static constexpr bool kAccessRegisterMode = false;
  static constexpr bool kSerializingBranches = false;
  static constexpr bool kWideCounters = false;
  static constexpr bool kModifiedCodeOnDemand = false;
  // The length reported for an instruction that could not be fetched.
  static constexpr uint8_t kUnfetchedLength = 2;
  // The bits of the state word that decoding depends on.
  static constexpr uint32_t kStateDecodeFlags = 0x3;

  // Defined beside their one user.
  static uint32_t state_word(const CpuState& env);                    // block_executor.cpp
  static const uint8_t* fetch_host(CpuState& env, uint32_t address);  // block_executor.cpp
  static uint32_t bytes_to_block_end(uint32_t address);               // translate.cpp
  static void translate_code(const CpuState& env, uint64_t absolute, const ModifiedCode& modified,
                             Block& block);                     // translate.cpp
  static uint64_t fetch_text(CpuState& env, uint32_t address);  // interpreter.cpp
  static void report_per_events(CpuState& env, uint32_t address, uint8_t length);
};

struct Step : executor::BasicStep<S370Architecture> {};

}  // namespace tormel::engine::s370x

extern template struct tormel::engine::s370x::executor::Steps<
    tormel::engine::s370x::S370Architecture>;
