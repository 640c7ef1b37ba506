/*
 * Runs one guest instruction at a time: fetch at the PSW address, decode, check the row's register
 * and privilege rules, then call the row's handler. Failures anywhere on that path travel as a
 * ProgramException to interpret_instruction, which turns them into a pending interruption. EXECUTE
 * re-enters the same path for its target from inside a handler.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "engine/platform/trace.h"
#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/program_exception.h"
#include "engine/target/s370x/tcg/decoder.h"
#include "engine/target/s370x/tcg/executor_row.h"

// The plain interpreter, written once over the architecture (executor_row.h). Each processor's
// interpreter.cpp gives it its own names; nothing else includes this header.
namespace tormel::engine::s370x::executor {

template <class Arch>
struct Interpreter {
  using State = typename Arch::State;
  using Instruction = typename Arch::Instruction;
  using Address = typename Arch::Address;

  static void perform_if_known(State& env, const Instruction& in, uint64_t text) {
    if (in.row == nullptr) {
      log_mask(LogItem::kUnimplemented, "unimplemented opcode 0x{:04x} at 0x{:x}\n",
               opcode_of(text), in.address);
      // Must not return: the code behind it dereferences in.row.
      tcg_program_interrupt_exit(ProgramCode::kOperation);
    }
    perform_instruction(env, in);
  }

  // Returns 0 if fetching or decoding raised, otherwise 1, even when the instruction itself then
  // raised; execute_self charges the budget with it.
  static unsigned interpret_instruction(State& env) {
    const Address address = env.psw.address;
    uint8_t length = Arch::kUnfetchedLength;
    unsigned begun = 0;
    try {
      const uint64_t text = Arch::fetch_text(env, address);
      const Instruction in = decode(env, text, address);
      length = in.length;
      begun = 1;
      // Set before the handler runs, so that a taken branch can overwrite it.
      env.psw.address = in.next;
      if constexpr (Arch::kAccessRegisterMode) env.running.instruction = &in;
      perform_if_known(env, in, text);
    } catch (const ProgramException& exception) {
      make_program_interruption_pending(env, exception.code, address, length);
    }
    // `in` is gone by now, on the normal path and after an exception alike, so the pointer to it
    // must not stay.
    if constexpr (Arch::kAccessRegisterMode) env.running.instruction = nullptr;
    if constexpr (Arch::kPerEvents) {
      if (env.per_code != 0) Arch::report_per_events(env, address, length);
    }
    return begun;
  }

  static ProgramCode check_row(const State& env, const Instruction& in) {
    const auto& row = *in.row;
    if (row.has(kPrivileged) && env.psw.has(kPswProblemState)) {
      return ProgramCode::kPrivilegedOperation;
    }
    const bool odd = (row.has(kEvenR1) && in.r1 % 2) || (row.has(kEvenR2) && in.r2 % 2) ||
                     (row.has(kEvenR3) && in.r3 % 2);
    // A pair is r and r + 2, so bit 2 of r must be clear: 4 pairs with 6, while 6 is refused.
    const bool no_pair =
        (row.has(kFprPairR1) && (in.r1 & 2)) || (row.has(kFprPairR2) && (in.r2 & 2));
    return odd || no_pair ? ProgramCode::kSpecification : ProgramCode::kNone;
  }

  static void perform_instruction(State& env, const Instruction& in) {
    if (const ProgramCode code = check_row(env, in); code != ProgramCode::kNone) {
      tcg_program_interrupt_exit(code);
    }
    in.row->execute(env, in);
    // Tested after the handler, so the result and condition code are already stored when this
    // interrupts.
    if (in.row->has(kFixedOverflow) && env.psw.has(kPswFixedPointOverflow)) {
      if (env.cc.get() == 3) tcg_program_interrupt_exit(ProgramCode::kFixedPointOverflow);
    }
  }

  // The body of EXECUTE: runs the instruction at `target`, modified by general register in.r1, as
  // a part of `in`.
  static void execute_target(State& env, const Instruction& in, Address target) {
    if (in.is_execute_target) tcg_program_interrupt_exit(ProgramCode::kExecute);
    const uint8_t modifier = in.r1 == 0 ? 0 : env.gpr[in.r1];
    // The modifier is ORed into the second byte, so it can only set bits: 0x0F with 0xF0 gives
    // 0xFF.
    const uint64_t text = Arch::fetch_text(env, target) | uint64_t{modifier} << 48;
    Instruction subject = decode(env, text, target);
    // Execution goes on behind the EXECUTE, not behind the target.
    subject.next = in.next;
    subject.length = in.length;
    subject.is_execute_target = true;
    if constexpr (Arch::kAccessRegisterMode) {
      const Instruction* const executing = std::exchange(env.running.instruction, &subject);
      perform_if_known(env, subject, text);
      env.running.instruction = executing;
    } else {
      perform_if_known(env, subject, text);
    }
  }
};

}  // namespace tormel::engine::s370x::executor
