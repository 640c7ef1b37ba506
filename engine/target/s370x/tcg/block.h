#pragma once

#include "engine/target/s370x/tcg/code_snapshot.h"
#include "engine/target/s370x/tcg/executor_block.h"
#include "engine/target/s370x/tcg/step.h"

// The System/370 processor's blocks: consecutive instructions within one 2 KB block of storage.
namespace tormel::engine::s370x {

struct Block : executor::BasicBlock<S370Architecture> {};

class JumpCache : public executor::BasicJumpCache<S370Architecture> {};

}  // namespace tormel::engine::s370x
