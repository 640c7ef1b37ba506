#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "engine/target/s370x/tcg/executor_row.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/instruction.h"
#include "engine/target/s390x/tcg/step.h"

// The z/Architecture processor's rows of the instruction table (s370x/tcg/executor_row.h). The
// flags are the System/370 executor's.
namespace tormel::engine::s390x {

using s370x::RowFlags;

using s370x::kBranch;
using s370x::kControl;
using s370x::kEvenR1;
using s370x::kEvenR2;
using s370x::kEvenR3;
using s370x::kFixedOverflow;
using s370x::kFprPairR1;
using s370x::kFprPairR2;
using s370x::kLongRunning;
using s370x::kNoStore;
using s370x::kPrivileged;

using Handler = void (*)(CpuState& env, const Instruction& in);

struct InstructionRow : s370x::executor::Row<S390Architecture> {};

using Rows = std::span<const InstructionRow>;

// The handler's parameters pick the architecture: the formats are shared, and so found by both.
template <auto kHandler, RowFlags kFlags = 0>
requires std::is_invocable_v<decltype(kHandler), CpuState&, const Instruction&>
constexpr InstructionRow row(uint16_t opcode, const char* name, Format format) {
  return s370x::executor::make_row<S390Architecture, kHandler, kFlags>(opcode, name, format);
}

// The same for a handler with a quick form, `bool quick(CpuState&, const Instruction&) noexcept`,
// which does the whole work or, returning false, none of it; the interpreter runs the handler
// alone.
template <auto kHandler, auto kQuick, RowFlags kFlags = 0>
requires std::is_invocable_v<decltype(kHandler), CpuState&, const Instruction&>
constexpr InstructionRow quick_row(uint16_t opcode, const char* name, Format format) {
  return s370x::executor::make_quick_row<S390Architecture, kHandler, kQuick, kFlags>(opcode, name,
                                                                                     format);
}

}  // namespace tormel::engine::s390x
