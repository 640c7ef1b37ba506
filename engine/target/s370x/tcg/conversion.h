#pragma once

#include "engine/target/s370x/tcg/instruction.h"

// Handlers that the long-displacement forms share.
namespace tormel::engine::s370x {

void convert_to_binary(CpuState& env, const Instruction& in);
void convert_to_decimal(CpuState& env, const Instruction& in);

}  // namespace tormel::engine::s370x
