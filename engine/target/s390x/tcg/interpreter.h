#pragma once

#include <cstdint>

#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/step.h"

// The plain interpreter: it fetches and decodes every instruction each time it runs. It is the
// reference for the block executor, and runs for it whatever does not fit into a block.
namespace tormel::engine::s390x {

// The length reported for an instruction that could not be fetched.
inline constexpr uint8_t kUnfetchedLength = S390Architecture::kUnfetchedLength;

// Runs the instruction at the PSW address; an exception is left pending in `env`. Returns the
// number of instructions begun: 1, or 0 if none could be fetched.
unsigned interpret_instruction(CpuState& env);

// The exception that the row's flags raise before the handler runs, or kNone.
// REQUIRES: in.row is not null.
ProgramCode check_row(const CpuState& env, const Instruction& in);

// Runs a decoded instruction with all the checks of its row.
// REQUIRES: in.row is not null, and the PSW address is in.next.
void perform_instruction(CpuState& env, const Instruction& in);

// The body of EXECUTE and EXECUTE RELATIVE LONG, whose rows must be control rows: runs the
// instruction at `target`, modified by general register in.r1, as a part of `in`.
void execute_target(CpuState& env, const Instruction& in, uint64_t target);

// Leaves a program interruption pending for the instruction of `length` bytes at `address`: the
// delivery advances past it unless the exception nullifies.
void make_program_interruption_pending(CpuState& env, ProgramCode code, uint64_t address,
                                       uint8_t length);

// Whether the exception nullifies the instruction, which then leaves the old PSW pointing at it.
bool nullifies(ProgramCode code);

}  // namespace tormel::engine::s390x
