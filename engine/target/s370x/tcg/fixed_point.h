#pragma once

#include <concepts>
#include <cstdint>

#include "engine/target/s370x/tcg/fixed_point_instructions.h"
#include "engine/target/s370x/tcg/operands.h"

// What fixed-point arithmetic needs of this processor beside the shared handlers.
namespace tormel::engine::s370x {

using fixed_point_instructions::add_logical_carry;

// There is one processor, so a plain update of storage is interlocked.
template <std::unsigned_integral U, typename Update>
inline U update_interlocked(CpuState& env, uint32_t address, Update update) {
  const U old = load<U>(env, address);
  store<U>(env, address, update(old));
  return old;
}

}  // namespace tormel::engine::s370x
