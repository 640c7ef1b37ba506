#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s370x/tcg/step.h"

// The plain interpreter: it fetches and decodes every instruction each time it runs. It is the
// reference for the block executor, and runs for it whatever does not fit into a block.
namespace tormel::engine::s370x {

// The length reported for an instruction that could not be fetched.
inline constexpr uint8_t kUnfetchedLength = S370Architecture::kUnfetchedLength;

// Runs the instruction at the PSW address; an exception is left pending in `env`. Returns the
// number of instructions begun: 1, or 0 if none could be fetched.
unsigned interpret_instruction(CpuState& env);

// The exception that the row's flags raise before the handler runs, or kNone.
// REQUIRES: in.row is not null.
ProgramCode check_row(const CpuState& env, const Instruction& in);

// Runs a decoded instruction with all the checks of its row.
// REQUIRES: in.row is not null, and the PSW address is in.next.
void perform_instruction(CpuState& env, const Instruction& in);

// The body of EXECUTE, whose row must be a control row: runs the instruction at `target`, modified
// by general register in.r1, as a part of `in`.
void s370_execute(CpuState& env, const Instruction& in, uint32_t target);

}  // namespace tormel::engine::s370x
