#pragma once

#include <cstdint>
#include <functional>

#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/operands.h"

namespace tormel::engine::s370x {

using And = std::bit_and<>;
using Or = std::bit_or<>;
using ExclusiveOr = std::bit_xor<>;

// R1 = R1 Operation second operand.
template <typename Operation, auto kSource>
constexpr auto bitwise =
    fixed_point_instructions::bitwise<Operation, uint32_t, kSource, CpuState, Instruction>;

}  // namespace tormel::engine::s370x
