#pragma once

#include <cstdint>

#include "engine/target/s370x/tcg/executor_block.h"
#include "engine/target/s370x/tcg/modified_code.h"
#include "engine/target/s390x/cpu_state.h"
#include "engine/target/s390x/tcg/block.h"

namespace tormel::engine::s390x {

using s370x::ModifiedCode;

// Fills `block` with the instructions at the PSW address, which lie at `absolute`. The registers
// are read only to predict branches.
void s390_translate_code(const CpuState& env, uint64_t absolute, const ModifiedCode& modified,
                         Block& block);

// Whether the modified-code marks can name this absolute address.
using s370x::executor::markable;

}  // namespace tormel::engine::s390x
