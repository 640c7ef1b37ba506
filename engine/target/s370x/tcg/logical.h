#pragma once

#include <cstdint>
#include <functional>

#include "engine/target/s370x/tcg/operands.h"

namespace tormel::engine::s370x {

using And = std::bit_and<>;
using Or = std::bit_or<>;
using ExclusiveOr = std::bit_xor<>;

// R1 = R1 Operation second operand.
template <typename Operation, auto kSource>
void bitwise(CpuState& env, const Instruction& in) noexcept(kNeverRaises<kSource>) {
  const uint32_t second = kSource(env, in);
  const uint32_t result = Operation()(env.gpr[in.r1], second);
  env.gpr[in.r1] = result;
  env.cc.set_bitwise(result);
}

}  // namespace tormel::engine::s370x
