#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/branch_instructions.h"
#include "engine/target/s390x/tcg/instruction.h"

// Where a branch leads, and whether it can be taken at all. Each is evaluated before any register
// changes.
namespace tormel::engine::s390x {

inline constexpr auto to_register2 =
    branch_instructions::to_register2<Branch, CpuState, Instruction>;
inline constexpr auto to_address2 = branch_instructions::to_address2<Branch, CpuState, Instruction>;
inline constexpr auto to_relative2 =
    branch_instructions::to_relative2<Branch, CpuState, Instruction>;

}  // namespace tormel::engine::s390x
