#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/per.h"
#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s370x/tcg/instruction.h"
#include "engine/target/s370x/tcg/step.h"

// The System/370 processor's rows of the instruction table (executor_row.h).
namespace tormel::engine::s370x {

using Handler = void (*)(CpuState& env, const Instruction& in);

struct InstructionRow : executor::Row<S370Architecture> {};

using Rows = std::span<const InstructionRow>;

// The handler's parameters pick the architecture: the formats are shared, and so found by both.
template <auto kHandler, RowFlags kFlags = 0>
requires std::is_invocable_v<decltype(kHandler), CpuState&, const Instruction&>
constexpr InstructionRow row(uint16_t opcode, const char* name, Format format) {
  return executor::make_row<S370Architecture, kHandler, kFlags>(opcode, name, format);
}

// The same for a handler with a quick form, `bool quick(CpuState&, const Instruction&) noexcept`,
// which does the whole work or, returning false, none of it; the interpreter runs the handler
// alone.
template <auto kHandler, auto kQuick, RowFlags kFlags = 0>
requires std::is_invocable_v<decltype(kHandler), CpuState&, const Instruction&>
constexpr InstructionRow quick_row(uint16_t opcode, const char* name, Format format) {
  return executor::make_quick_row<S370Architecture, kHandler, kQuick, kFlags>(opcode, name, format);
}

}  // namespace tormel::engine::s370x
