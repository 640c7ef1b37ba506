#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/load_store_instructions.h"
#include "engine/target/s370x/tcg/operands.h"

// The immediate second operand that only extension instructions have, read as
// load_store_instructions.h reads it: at the width of T, extended with its sign if T has one.
namespace tormel::engine::s370x::extension {

template <typename T = int32_t>
inline constexpr auto immediate2 =
    load_store_instructions::immediate_source<T, CpuState, Instruction>;

}  // namespace tormel::engine::s370x::extension
