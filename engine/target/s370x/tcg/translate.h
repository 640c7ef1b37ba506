#pragma once

#include <cstdint>

#include "engine/target/s370x/cpu_state.h"
#include "engine/target/s370x/tcg/block.h"
#include "engine/target/s370x/tcg/modified_code.h"

namespace tormel::engine::s370x {

// Fills `block` with the instructions at the PSW address, which lie at `absolute`. The registers
// are read only to predict branches.
void s370_translate_code(const CpuState& env, uint32_t absolute, const ModifiedCode& modified,
                         Block& block);

}  // namespace tormel::engine::s370x
